// Live values of the chosen DIMs, with a write field per element for
// operators. The choice is kept in the browser (all DIMs until one is made).
"use strict";

(() => {
  // The choice is kept per user of this browser.
  const storeKey = () => "zolma.values.dims." + Z.session.user;
  const FIRST_ROWS = 100;   // elements shown of a big DIM until "Show all"
  let dims = [];            // [{name, type, size}] as the program lists them
  const cells = new Map();  // "NAME#index" -> the value's <td>
  // Changes that arrive while a DIM's values are being read, applied in
  // order once its rows are there (the last one is the newest value).
  const pending = new Map();  // "NAME" -> [event, ...]
  const shownValues = new Map();  // "NAME" -> the values array its rows show
  let loaded = false;

  const key = (name, index) => String(name).toUpperCase() + "#" + index;

  function chosen() {
    const names = Z.load(storeKey(), null);
    if (!Array.isArray(names)) return dims;
    const set = new Set(names.map((n) => String(n).toUpperCase()));
    return dims.filter((d) => set.has(d.name.toUpperCase()));
  }

  function choose(names) {
    Z.store(storeKey(), names);
    renderDims();
  }

  function renderChooser() {
    const list = Z.$("values-list");
    Z.clear(list);
    const picked = new Set(chosen().map((d) => d.name));
    for (const d of dims) {
      const box = Z.el("input", { type: "checkbox", checked: picked.has(d.name), dataset: { dim: d.name } });
      box.addEventListener("change", () => {
        const names = [...list.querySelectorAll("input:checked")].map((b) => b.dataset.dim);
        choose(names);
      });
      list.append(Z.el("label", { className: "check" }, box, Z.el("span", { text: d.name })));
    }
    if (!dims.length) list.append(Z.el("span", { className: "hint" }, "There are no DIMs."));
  }

  function writeForm(d, index, cell) {
    const input = Z.el("input", {
      className: "write-value", autocomplete: "off", spellcheck: false,
      placeholder: "new value", ariaLabel: "New value of " + d.name + "." + index,
    });
    const note = Z.el("span", { className: "write-note" });
    const form = Z.el("form", { className: "write" }, input, Z.el("button", { type: "submit", className: "write-set" }, "Set"), note);
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      Z.setText(note, "");
      note.className = "write-note";
      try {
        const r = await Z.api("PUT", Z.dimUrl(d.name) + "/" + index, { value: input.value });
        if (r && "value" in r) Z.setText(cell, r.value);
        input.value = "";
        note.className = "write-note ok";
        Z.setText(note, "stored");
      } catch (e) {
        note.className = "write-note error";
        Z.setText(note, e.message);
      }
    });
    return form;
  }

  function renderRows(d, values, tbody, upto) {
    Z.clear(tbody);
    const n = Math.min(values.length, upto);
    for (let i = 0; i < n; i++) {
      const cell = Z.el("td", { className: "value", text: values[i] });
      cells.set(key(d.name, i), cell);
      const row = Z.el("tr", { dataset: { dim: d.name, index: String(i) } },
        Z.el("td", { className: "index", text: i }), cell);
      if (Z.can("operate")) row.append(Z.el("td", null, writeForm(d, i, cell)));
      tbody.append(row);
    }
  }

  async function renderDim(d, box) {
    let data;
    const upper = d.name.toUpperCase();
    const seen = [];
    pending.set(upper, seen);
    try {
      data = await Z.api("GET", Z.dimUrl(d.name));
    } catch (e) {
      box.append(Z.el("p", { className: "error", text: e.message }));
      return;
    } finally {
      if (pending.get(upper) === seen) pending.delete(upper);
    }
    if (!box.isConnected) return;
    const values = Array.isArray(data.values) ? data.values : [];
    shownValues.set(upper, values);
    const head = Z.el("tr", null, Z.el("th", null, "#"), Z.el("th", null, "Value"));
    if (Z.can("operate")) head.append(Z.el("th", null, "Write"));
    const tbody = Z.el("tbody");
    box.append(Z.el("div", { className: "scroll" }, Z.el("table", { className: "values" }, Z.el("thead", null, head), tbody)));
    renderRows(d, values, tbody, FIRST_ROWS);
    for (const ev of seen) {
      const i = Number(ev.index);
      if (Number.isInteger(i) && i >= 0 && i < values.length) values[i] = ev.value;
      const cell = cells.get(key(ev.dim, ev.index));
      if (cell) Z.setText(cell, ev.value);
    }
    if (values.length > FIRST_ROWS) {
      const more = Z.el("button", { type: "button", className: "more" }, "Show all " + values.length + " elements");
      more.addEventListener("click", () => { renderRows(d, values, tbody, values.length); more.remove(); });
      box.append(more);
    }
  }

  function renderDims() {
    const host = Z.$("values-dims");
    Z.clear(host);
    cells.clear();
    shownValues.clear();
    const list = chosen();
    if (!list.length) {
      host.append(Z.el("p", { className: "hint" }, dims.length ? "No DIM chosen: pick some with \u201cChoose DIMs\u201d." : "There are no DIMs."));
      return;
    }
    for (const d of list) {
      const box = Z.el("section", { className: "card dim", dataset: { dim: d.name } },
        Z.el("h3", null, Z.el("span", { text: d.name }), Z.el("span", { className: "type", text: d.type + "[" + d.size + "]" })));
      host.append(box);
      renderDim(d, box);
    }
  }

  async function reload() {
    Z.error("values-error", null);
    try {
      const list = await Z.api("GET", "/api/dims");
      dims = Array.isArray(list) ? list.filter((d) => d && typeof d.name === "string") : [];
    } catch (e) {
      Z.error("values-error", e);
      return;
    }
    loaded = true;
    renderChooser();
    renderDims();
  }

  Z.on("value", (ev) => {
    const waiting = pending.get(String(ev.dim).toUpperCase());
    if (waiting) waiting.push(ev);
    const values = shownValues.get(String(ev.dim).toUpperCase());
    const i = Number(ev.index);
    if (values && Number.isInteger(i) && i >= 0 && i < values.length) values[i] = ev.value;
    const cell = cells.get(key(ev.dim, ev.index));
    if (!cell) return;
    Z.setText(cell, ev.value);
    cell.classList.remove("changed");
    void cell.offsetWidth;  // restarts the highlight
    cell.classList.add("changed");
  });
  Z.on("resync", () => { if (loaded) reload(); });

  Z.page("values", {
    init() {
      const btn = Z.$("values-choose");
      btn.addEventListener("click", () => {
        const c = Z.$("values-chooser");
        c.hidden = !c.hidden;
        btn.setAttribute("aria-expanded", String(!c.hidden));
      });
      Z.$("values-all").addEventListener("click", () => { choose(null); renderChooser(); });
      Z.$("values-none").addEventListener("click", () => { choose([]); renderChooser(); });
    },
    show() { reload(); },
    reset() { dims = []; cells.clear(); loaded = false; Z.clear(Z.$("values-dims")); },
  });
})();
