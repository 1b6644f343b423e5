// Link health: each DIM's receiving and sending side, its state, queue and
// last note, kept current by the event stream's link events.
"use strict";

(() => {
  const rows = new Map();   // "NAME#RX" -> {state, note} cells
  let loaded = false;

  // A state word's look: good, bad or plain (the words are the program's).
  function health(state) {
    const s = String(state || "").toLowerCase();
    if (/(down|fail|error|lost|refus|closed|broken|timeout|no ?answer|unreach)/.test(s)) return "bad";
    if (/^(up|ok|open|connected|running|ready|idle|listening|online|active)/.test(s)) return "good";
    return "plain";
  }

  function stateCell(state) {
    const td = Z.el("td", { className: "state" });
    paintState(td, state);
    return td;
  }
  function paintState(td, state) {
    td.replaceChildren(Z.el("span", { className: "badge " + health(state), text: state || "-" }));
    td.dataset.health = health(state);
  }

  function queueText(q) {
    if (q === null || q === undefined) return "";
    if (typeof q === "object") return Object.entries(q).map(([k, v]) => k + " " + v).join(", ");
    return String(q);
  }

  function render(list) {
    const tbody = Z.$("links-table").tBodies[0];
    Z.clear(tbody);
    rows.clear();
    let n = 0;
    for (const l of list) {
      if (!l || typeof l.name !== "string") continue;
      for (const side of ["rx", "tx"]) {
        const s = l[side];
        if (!s || typeof s !== "object") continue;
        const SIDE = side.toUpperCase();
        const state = stateCell(s.state);
        const note = Z.el("td", { className: "note", text: s.note });
        const row = Z.el("tr", { dataset: { dim: l.name, side: SIDE } },
          Z.el("td", { className: "dim", text: l.name }), Z.el("td", { text: SIDE }),
          Z.el("td", { text: s.kind }), state, Z.el("td", { className: "queue", text: queueText(s.queue) }), note);
        rows.set(l.name.toUpperCase() + "#" + SIDE, { row, state, note });
        tbody.append(row);
        n++;
      }
    }
    Z.$("links-empty").hidden = n > 0;
  }

  async function reload() {
    Z.error("links-error", null);
    try {
      const list = await Z.api("GET", "/api/links");
      render(Array.isArray(list) ? list : []);
      loaded = true;
    } catch (e) {
      Z.error("links-error", e);
    }
  }

  Z.on("link", (ev) => {
    if (!loaded) return;
    const r = rows.get(String(ev.dim).toUpperCase() + "#" + String(ev.side).toUpperCase());
    if (!r) {
      // A link not listed yet (made since): read the list again if it shows.
      if (Z.currentPage() === "links") reload();
      return;
    }
    if ("state" in ev) paintState(r.state, ev.state);
    if ("note" in ev) Z.setText(r.note, ev.note);
    r.row.classList.remove("changed");
    void r.row.offsetWidth;
    r.row.classList.add("changed");
  });
  Z.on("resync", () => { if (loaded) reload(); });

  Z.page("links", {
    init() { Z.$("links-refresh").addEventListener("click", reload); },
    show() { reload(); },
    reset() { loaded = false; rows.clear(); Z.clear(Z.$("links-table").tBodies[0]); },
  });
})();
