// The admin console: one command line at a time, run by the program as at
// its prompt; the line and its output are shown below each other.
"use strict";

(() => {
  const MAX_LINES = 2000;   // output lines kept on the page
  const history = [];
  let at = 0;               // position in history while stepping with the arrows

  function append(text, className) {
    const out = Z.$("console-out");
    out.append(Z.el("div", { className }, Z.shown(text, true)));
    while (out.childNodes.length > MAX_LINES) out.firstChild.remove();
    out.scrollTop = out.scrollHeight;
  }

  async function run(ev) {
    ev.preventDefault();
    const input = Z.$("console-line");
    const line = input.value;
    if (!line.trim()) return;
    Z.error("console-error", null);
    if (history[history.length - 1] !== line) history.push(line);
    at = history.length;
    input.value = "";
    append("> " + line, "cmd");
    const btn = Z.$("console-run");
    btn.disabled = true;
    try {
      const r = await Z.api("POST", "/api/command", { line });
      const out = r && Array.isArray(r.output) ? r.output : [];
      for (const l of out) append(l, "out");
    } catch (e) {
      append(e.message, "err");
    } finally {
      btn.disabled = false;
      input.focus();
    }
  }

  function keys(ev) {
    const input = Z.$("console-line");
    if (ev.key === "ArrowUp" && at > 0) {
      at--;
      input.value = history[at];
      ev.preventDefault();
    } else if (ev.key === "ArrowDown" && at < history.length) {
      at++;
      input.value = at < history.length ? history[at] : "";
      ev.preventDefault();
    }
  }

  Z.page("console", {
    init() {
      Z.$("console-form").addEventListener("submit", run);
      Z.$("console-line").addEventListener("keydown", keys);
      Z.$("console-clear").addEventListener("click", () => Z.clear(Z.$("console-out")));
    },
    show() { Z.$("console-line").focus(); },
    reset() { Z.clear(Z.$("console-out")); history.length = 0; at = 0; },
  });
})();
