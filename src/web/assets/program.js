// The process program's lines and their states: enabled, whether the
// line's conditions hold, how often it ran and when last.
"use strict";

(() => {
  function yesNo(v) {
    if (v === true) return "yes";
    if (v === false) return "no";
    return v === null || v === undefined ? "-" : String(v);
  }

  function flag(v, className) {
    const td = Z.el("td", { className });
    td.append(Z.el("span", { className: "badge " + (v === true ? "good" : v === false ? "bad" : "plain"), text: yesNo(v) }));
    return td;
  }

  async function reload() {
    Z.error("program-error", null);
    let p;
    try {
      p = await Z.api("GET", "/api/program");
    } catch (e) {
      Z.error("program-error", e);
      return;
    }
    const badge = Z.$("program-running");
    const running = !!(p && p.running);
    badge.className = "badge " + (running ? "good" : "bad");
    Z.setText(badge, running ? "running" : "stopped");
    const tbody = Z.$("program-table").tBodies[0];
    Z.clear(tbody);
    const lines = p && Array.isArray(p.lines) ? p.lines : [];
    for (const l of lines) {
      if (!l || typeof l !== "object") continue;
      const row = Z.el("tr", { dataset: { line: String(l.n) }, className: l.enabled === false ? "disabled" : "" },
        Z.el("td", { className: "n", text: l.n }),
        flag(l.enabled, "enabled"),
        flag(l.cond, "cond"),
        Z.el("td", { className: "runs", text: l.runs }),
        Z.el("td", { className: "last", text: l.last || "-" }),
        Z.el("td", { className: "text" }, Z.el("code", { text: l.text })));
      tbody.append(row);
    }
    Z.$("program-empty").hidden = lines.length > 0;
  }

  Z.page("program", {
    init() { Z.$("program-refresh").addEventListener("click", reload); },
    show() { reload(); },
    reset() { Z.clear(Z.$("program-table").tBodies[0]); },
  });
})();
