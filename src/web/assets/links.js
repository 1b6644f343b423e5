// Link health: each DIM's receiving and sending side, its state, queue and
// last note, kept current by the event stream's link events.
"use strict";

(() => {
  const rows = new Map();   // "NAME#RX" -> {state, note} cells
  let loaded = false;
  let lastReload = 0;

  // A side's health from its state (ON or OFF) and its last note: "off"
  // when not switched on, "down" when the last note tells of a failure
  // (lost, refused, ...) and nothing since says it works again, else "up".
  function health(state, note) {
    const st = String(state || "").toUpperCase();
    if (st !== "ON") return "off";
    const n = String(note || "").toLowerCase();
    if (/\b(re)?connected to\b|working again|\bworks again\b/.test(n)) return "up";
    if (/lost|refus|fail|error|denied|gone|unreachable|timed out|timeout|dropped|cannot|can't|no answer|bad /.test(n)) return "down";
    return "up";
  }
  const LOOK = { up: "good", down: "bad", off: "plain" };

  function paint(r, state, note) {
    r.state.replaceChildren(Z.el("span", { className: "badge plain", text: state || "-" }));
    const h = health(state, note);
    r.health.replaceChildren(Z.el("span", { className: "badge " + LOOK[h], text: h }));
    r.row.dataset.health = h;
    Z.setText(r.note, note);
    r.stateText = state;
    r.noteText = note;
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
        if (!s || typeof s !== "object" || !s.kind) continue;  // not connected
        const SIDE = side.toUpperCase();
        const r = {
          state: Z.el("td", { className: "state" }), health: Z.el("td", { className: "health" }),
          note: Z.el("td", { className: "note" }),
        };
        const row = Z.el("tr", { dataset: { dim: l.name, side: SIDE } },
          Z.el("td", { className: "dim", text: l.name }), Z.el("td", { text: SIDE }),
          Z.el("td", { text: s.kind }), r.state, r.health,
          Z.el("td", { className: "queue", text: queueText(s.queue) }), r.note);
        r.row = row;
        paint(r, s.state, s.note);
        rows.set(l.name.toUpperCase() + "#" + SIDE, r);
        tbody.append(row);
        n++;
      }
    }
    Z.$("links-empty").hidden = n > 0;
  }

  async function reload() {
    lastReload = Date.now();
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
      if (Z.currentPage() === "links" && Date.now() - lastReload > 2000) reload();
      return;
    }
    paint(r, "state" in ev ? ev.state : r.stateText, "note" in ev ? ev.note : r.noteText);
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
