// History plots of one DIM element from the PERSIST store, over a chosen
// time range, with drag-to-zoom. Chart.js (the packaged one, compiled into
// the program) draws; the zoom is ours: a drag across the plot narrows the
// x axis to the dragged span, "Whole range" widens it again.
"use strict";

(() => {
  const KEY = "zolma.plots.last";
  let chart = null;
  let plotted = null;      // {dim, index, open} of the plot shown; open: no "to", live points added
  let drag = null;         // {x0, x} in pixels of the plot area while dragging
  let dims = [];
  let series = [];         // the points plotted ({x: ms, y}); Chart.js may draw fewer (decimation)

  // "2026-12-18T06:01" (datetime-local, the browser's time) <-> ms
  function inputToMs(v) {
    if (!v) return null;
    const ms = new Date(v).getTime();
    return Number.isFinite(ms) ? ms : null;
  }
  function msToInput(ms) {
    const d = new Date(ms - new Date(ms).getTimezoneOffset() * 60000);
    return d.toISOString().slice(0, 19);
  }

  // Time ticks at round local times (whole minutes, hours, days), as many
  // as fit the plot's width.
  const SEC = 1000, MIN = 60 * SEC, HOUR = 60 * MIN, DAY = 24 * HOUR;
  const STEPS = [10, 20, 50, 100, 200, 500, SEC, 2 * SEC, 5 * SEC, 10 * SEC, 15 * SEC, 30 * SEC, MIN, 2 * MIN, 5 * MIN, 10 * MIN,
    15 * MIN, 30 * MIN, HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR, DAY, 2 * DAY, 7 * DAY, 14 * DAY, 30 * DAY];
  let tickStep = HOUR;

  function timeTicks(scale) {
    const min = scale.min, max = scale.max;
    if (!(max > min)) return;
    const room = Math.max(2, Math.floor(scale.width / 90));
    tickStep = STEPS.find((s) => (max - min) / s <= room) || 30 * DAY;
    // Steps below a day fall on multiples of the step in local time.
    const off = new Date(min).getTimezoneOffset() * MIN;
    let t = Math.ceil((min - off) / tickStep) * tickStep + off;
    if (tickStep >= DAY) {
      const d = new Date(min);
      d.setHours(0, 0, 0, 0);
      t = d.getTime();
      while (t < min) t += DAY;
    }
    const ticks = [];
    for (; t <= max && ticks.length < 200; t = tickStep >= DAY ? t + Math.round(tickStep / DAY) * DAY : t + tickStep) {
      ticks.push({ value: t });
    }
    scale.ticks = ticks;
  }

  function tick(value) {
    const s = Z.localStamp(value, tickStep < SEC);
    if (tickStep >= DAY) return s.slice(5, 10);
    if (tickStep < SEC) return s.slice(14);  // "MM:SS.mmm"
    const clock = s.slice(11, tickStep < MIN ? 19 : 16);
    // Midnight, and a span over days, shows the day too.
    return s.slice(11, 16) === "00:00" && tickStep >= MIN ? [clock, s.slice(5, 10)] : clock;
  }

  function draw(points, label) {
    const canvas = Z.$("plot-canvas");
    const data = points.map(([t, v]) => ({ x: t, y: v }));
    series = data;
    if (chart) {
      chart.data.datasets[0].data = data;
      chart.data.datasets[0].label = label;
      chart.data.datasets[0].pointRadius = data.length > 300 ? 0 : 2;
      delete chart.options.scales.x.min;
      delete chart.options.scales.x.max;
      chart.update("none");
      return;
    }
    chart = new window.Chart(canvas, {
      type: "line",
      data: {
        datasets: [{
          label, data, parsing: false, stepped: "before", borderWidth: 2, pointRadius: data.length > 300 ? 0 : 2,
          borderColor: "#1f77b4", backgroundColor: "rgba(31,119,180,0.15)", fill: false,
        }],
      },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        normalized: true,
        interaction: { mode: "nearest", axis: "x", intersect: false },
        scales: {
          x: { type: "linear", bounds: "data", afterBuildTicks: timeTicks,
               ticks: { callback: tick, maxRotation: 0, autoSkip: false } },
          y: { type: "linear", grace: "5%" },
        },
        plugins: {
          legend: { display: false },
          // A week of values has more points than the plot has pixels.
          decimation: { enabled: true, algorithm: "min-max" },
          tooltip: {
            callbacks: {
              title: (items) => items.length ? Z.localStamp(items[0].parsed.x, true) : "",
              label: (item) => Z.shown(item.parsed.y),
            },
          },
        },
      },
    });
  }

  function showTable(points) {
    const tbody = Z.$("plot-table").tBodies[0];
    Z.clear(tbody);
    for (const [t, v] of points.slice(-500).reverse()) {
      tbody.append(Z.el("tr", null, Z.el("td", { text: Z.localStamp(t, true) }), Z.el("td", { text: v })));
    }
  }

  async function show(ev) {
    if (ev) ev.preventDefault();
    Z.error("plot-error", null);
    const dim = Z.$("plot-dim").value;
    const index = Number(Z.$("plot-index").value);
    if (!dim || !Number.isInteger(index) || index < 0) {
      Z.error("plot-error", new Error("Choose a DIM and an element number."));
      return;
    }
    const from = inputToMs(Z.$("plot-from").value);
    const to = inputToMs(Z.$("plot-to").value);
    if (from !== null && to !== null && from >= to) {
      Z.error("plot-error", new Error("\u201cFrom\u201d must be before \u201cTo\u201d."));
      return;
    }
    const q = [];
    if (from !== null) q.push("from=" + encodeURIComponent(new Date(from).toISOString()));
    if (to !== null) q.push("to=" + encodeURIComponent(new Date(to).toISOString()));
    const url = "/api/history/" + encodeURIComponent(dim) + "." + index + (q.length ? "?" + q.join("&") : "");
    let rows;
    try {
      rows = await Z.api("GET", url);
    } catch (e) {
      Z.error("plot-error", e);
      return;
    }
    Z.store(KEY, { dim, index });
    const points = (Array.isArray(rows) ? rows : [])
      .filter((r) => Array.isArray(r) && r.length >= 2)
      .map((r) => [Date.parse(r[0]), r[1]])
      .filter((p) => Number.isFinite(p[0]));
    const numeric = points.every((p) => typeof p[1] === "number" ||
      (typeof p[1] === "string" && p[1].trim() !== "" && Number.isFinite(Number(p[1]))));
    plotted = { dim: dim.toUpperCase(), index, open: to === null, numeric };
    const label = dim + "." + index;
    Z.$("plot-card").hidden = false;
    Z.setText(Z.$("plot-title"), label);
    Z.setText(Z.$("plot-count"), points.length === 1 ? "1 value" : points.length + " values");
    Z.$("plot-reset").disabled = true;
    Z.$("plot-area").hidden = !numeric;
    Z.$("plot-table-wrap").hidden = numeric;
    Z.$("plot-card").dataset.points = String(points.length);
    if (!numeric) {
      showTable(points);
      return;
    }
    if (typeof window.Chart !== "function") {
      Z.error("plot-error", new Error("The chart library did not load."));
      return;
    }
    const nums = points.map(([t, v]) => [t, Number(v)]);
    draw(nums, label);
  }

  function setSpan(seconds) {
    Z.$("plot-from").value = msToInput(Date.now() - seconds * 1000);
    Z.$("plot-to").value = "";
    show();
  }

  // --- Drag to zoom -----------------------------------------------------------

  function areaX(ev) {
    const r = Z.$("plot-canvas").getBoundingClientRect();
    return Math.max(0, Math.min(r.width, ev.clientX - r.left));
  }

  function paintSelection() {
    const sel = Z.$("plot-select");
    if (!drag) { sel.hidden = true; return; }
    const a = chart.chartArea;
    const left = Math.max(a.left, Math.min(drag.x0, drag.x));
    const right = Math.min(a.right, Math.max(drag.x0, drag.x));
    sel.hidden = false;
    sel.style.left = left + "px";
    sel.style.width = Math.max(0, right - left) + "px";
    sel.style.top = a.top + "px";
    sel.style.height = (a.bottom - a.top) + "px";
  }

  function zoomTo(min, max) {
    chart.options.scales.x.min = min;
    chart.options.scales.x.max = max;
    chart.update("none");
    Z.$("plot-reset").disabled = false;
  }

  function startDrag(ev) {
    if (!chart || ev.button !== 0 || Z.$("plot-area").hidden) return;
    const x = areaX(ev);
    const a = chart.chartArea;
    if (x < a.left || x > a.right) return;
    drag = { x0: x, x };
    Z.$("plot-area").setPointerCapture(ev.pointerId);
    paintSelection();
  }
  function moveDrag(ev) {
    if (!drag) return;
    drag.x = areaX(ev);
    paintSelection();
  }
  function endDrag(ev) {
    if (!drag) return;
    const d = drag;
    drag = null;
    paintSelection();
    if (ev.type === "pointercancel" || Math.abs(d.x - d.x0) < 6) return;
    const scale = chart.scales.x;
    const a = scale.getValueForPixel(Math.min(d.x0, d.x));
    const b = scale.getValueForPixel(Math.max(d.x0, d.x));
    if (b > a) zoomTo(a, b);
  }

  function resetZoom() {
    if (!chart) return;
    delete chart.options.scales.x.min;
    delete chart.options.scales.x.max;
    chart.update("none");
    Z.$("plot-reset").disabled = true;
  }

  function fillDims() {
    const sel = Z.$("plot-dim");
    const keep = sel.value || (Z.load(KEY, {}) || {}).dim || "";
    Z.clear(sel);
    for (const d of dims) sel.append(Z.el("option", { value: d.name, text: d.name + "  " + d.type + "[" + d.size + "]" }));
    const match = dims.find((d) => d.name.toUpperCase() === String(keep).toUpperCase());
    if (match) sel.value = match.name;
    limitIndex();
  }
  function limitIndex() {
    const d = dims.find((x) => x.name === Z.$("plot-dim").value);
    const input = Z.$("plot-index");
    if (d) input.max = String(Math.max(0, d.size - 1));
  }

  // A change of the element plotted adds a point now, while the range is open.
  Z.on("value", (ev) => {
    if (!chart || !plotted || !plotted.open || !plotted.numeric) return;
    if (String(ev.dim).toUpperCase() !== plotted.dim || Number(ev.index) !== plotted.index) return;
    const y = Number(ev.value);
    if (!Number.isFinite(y)) return;
    series.push({ x: Date.now(), y });
    chart.data.datasets[0].data = series;
    const n = series.length;
    Z.setText(Z.$("plot-count"), n === 1 ? "1 value" : n + " values");
    chart.update("none");
  });

  Z.page("plots", {
    init() {
      const last = Z.load(KEY, null);
      if (last && Number.isInteger(last.index)) Z.$("plot-index").value = String(last.index);
      Z.$("plot-form").addEventListener("submit", show);
      Z.$("plot-dim").addEventListener("change", limitIndex);
      for (const b of document.querySelectorAll("#plot-form [data-span]")) {
        b.addEventListener("click", () => setSpan(Number(b.dataset.span)));
      }
      Z.$("plot-reset").addEventListener("click", resetZoom);
      const area = Z.$("plot-area");
      area.addEventListener("pointerdown", startDrag);
      area.addEventListener("pointermove", moveDrag);
      area.addEventListener("pointerup", endDrag);
      area.addEventListener("pointercancel", endDrag);
      if (!Z.$("plot-from").value) Z.$("plot-from").value = msToInput(Date.now() - 86400000);
    },
    async show() {
      try {
        const list = await Z.api("GET", "/api/dims");
        dims = Array.isArray(list) ? list.filter((d) => d && typeof d.name === "string") : [];
        fillDims();
      } catch (e) {
        Z.error("plot-error", e);
      }
    },
    reset() {
      if (chart) chart.destroy();
      chart = null;
      plotted = null;
      Z.$("plot-card").hidden = true;
    },
  });
})();
