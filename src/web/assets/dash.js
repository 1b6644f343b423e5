// The dashboard's common parts: the session, calls to the API, the event
// stream, the pages and their switching, and helpers that build the page
// from data. Values always reach the page as text nodes (textContent),
// never as markup, so a DIM value holding markup or control characters is
// shown, not obeyed.
"use strict";

const Z = (() => {
  const ROLES = { view: 1, operate: 2, admin: 3 };
  const session = { user: null, role: null, csrf: null };
  const pages = new Map();
  let current = null;
  const listeners = { value: [], link: [], resync: [] };
  let source = null;
  let everOpen = false;
  let retryTimer = null;

  // --- Text and elements -------------------------------------------------

  // Control characters are shown as ^X (as the console shows them), so a
  // value with a line feed or an escape sequence stays on one visible line.
  function shown(v, keepTabs = false) {
    if (v === null || v === undefined) return "";
    const s = typeof v === "string" ? v : String(v);
    return s.replace(/[\u0000-\u001f\u007f]/g, (c) =>
      c === "\t" && keepTabs ? c : c === "\u007f" ? "^?" : "^" + String.fromCharCode(c.charCodeAt(0) + 64));
  }

  // el("td", {className: "value", dataset: {dim: "X"}}, "text", childNode, ...)
  // Strings become text nodes.
  function el(tag, props, ...children) {
    const e = document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (k === "dataset") Object.assign(e.dataset, v);
        else if (k === "text") e.textContent = shown(v);
        else if (k === "on") for (const [ev, fn] of Object.entries(v)) e.addEventListener(ev, fn);
        else e[k] = v;
      }
    }
    for (const c of children) {
      if (c === null || c === undefined || c === false) continue;
      e.append(typeof c === "string" ? document.createTextNode(c) : c);
    }
    return e;
  }

  function setText(node, v) { node.textContent = shown(v); }

  function clear(node) { node.replaceChildren(); }

  function $(id) { return document.getElementById(id); }

  // Times: the API's UTC stamps ("2026-12-18T06:01:02.345Z") shown in the
  // browser's local time.
  function pad(n, w = 2) { return String(n).padStart(w, "0"); }
  function localStamp(ms, withMs = false) {
    const d = new Date(ms);
    let s = d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " +
      pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
    if (withMs) s += "." + pad(d.getMilliseconds(), 3);
    return s;
  }

  // --- Storage (a browser without it, or a full one, just forgets) ---------

  function load(key, fallback) {
    try {
      const v = window.localStorage.getItem(key);
      return v === null ? fallback : JSON.parse(v);
    } catch (e) {
      return fallback;
    }
  }
  function store(key, value) {
    try {
      if (value === undefined || value === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, JSON.stringify(value));
    } catch (e) { /* not kept */ }
  }

  // --- The API -------------------------------------------------------------

  class ApiError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
    }
  }

  // Calls the API; answers the parsed JSON. A 401 outside the login itself
  // means the session is gone: the login page comes back.
  async function api(method, url, body) {
    const headers = { "Accept": "application/json" };
    if (method !== "GET" && method !== "HEAD") {
      if (session.csrf) headers["X-CSRF-Token"] = session.csrf;
    }
    const init = { method, headers, credentials: "same-origin", cache: "no-store" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(url, init);
    } catch (e) {
      throw new ApiError(0, "The program does not answer.");
    }
    let data = null;
    const text = await res.text();
    if (text) {
      try { data = JSON.parse(text); } catch (e) { data = null; }
    }
    if (!res.ok) {
      let msg = data && typeof data.error === "string" ? data.error : "";
      if (!msg) {
        if (res.status === 401) msg = "Not logged in.";
        else if (res.status === 403) msg = "Your role does not allow this.";
        else if (res.status === 404) msg = "Not found.";
        else if (res.status === 429) msg = "Too many attempts; wait a moment.";
        else msg = "The program answered " + res.status + ".";
      }
      if (res.status === 401 && url !== "/api/login" && url !== "/api/session") loggedOut();
      throw new ApiError(res.status, msg);
    }
    return data;
  }

  function dimUrl(name) { return "/api/dims/" + encodeURIComponent(name); }

  // --- Session ---------------------------------------------------------------

  function can(role) { return (ROLES[session.role] || 0) >= ROLES[role]; }

  function setSession(s) {
    session.user = s.user;
    session.role = s.role;
    session.csrf = s.csrf;
    setText($("who-name"), s.user);
    setText($("who-role"), s.role);
    for (const a of document.querySelectorAll("#nav a[data-role]")) a.hidden = !can(a.dataset.role);
    $("top").hidden = false;
    startEvents();
  }

  // Forgets everything of the session (the token too) and shows the login.
  function loggedOut() {
    session.user = session.role = session.csrf = null;
    stopEvents();
    $("top").hidden = true;
    for (const p of pages.values()) if (p.reset) p.reset();
    showPage("login");
  }

  // --- Event stream ----------------------------------------------------------

  function on(type, fn) { listeners[type].push(fn); }

  function emit(type, data) {
    for (const fn of listeners[type]) {
      try { fn(data); } catch (e) { console.error(e); }
    }
  }

  function setLive(up) {
    const l = $("live");
    l.className = "live " + (up ? "on" : "off");
    l.textContent = up ? "live" : "offline";
  }

  function startEvents() {
    if (source) return;
    clearTimeout(retryTimer);
    source = new EventSource("/api/events");
    source.addEventListener("open", () => {
      setLive(true);
      // After a break, values may have changed unseen: pages read again.
      if (everOpen) emit("resync");
      everOpen = true;
    });
    for (const type of ["value", "link"]) {
      source.addEventListener(type, (ev) => {
        let data;
        try { data = JSON.parse(ev.data); } catch (e) { return; }
        if (data && typeof data === "object") emit(type, data);
      });
    }
    source.addEventListener("error", () => {
      setLive(false);
      if (source && source.readyState === EventSource.CLOSED) {
        // The browser gave up (a refusal, not a break): see whether the
        // session is still there, then try again.
        source.close();
        source = null;
        everOpen = true;
        api("GET", "/api/session").then(() => {
          retryTimer = setTimeout(startEvents, 2000);
        }, (e) => {
          if (e.status === 401) loggedOut();
          else retryTimer = setTimeout(startEvents, 5000);
        });
      }
    });
  }

  function stopEvents() {
    clearTimeout(retryTimer);
    if (source) source.close();
    source = null;
    everOpen = false;
    setLive(false);
  }

  // --- Pages -----------------------------------------------------------------

  // page(name, {init(), show(), hide(), reset()}): init runs once, at the first show.
  function page(name, handlers) { pages.set(name, Object.assign({ started: false }, handlers)); }

  function showPage(name) {
    if (name !== "login" && !session.user) name = "login";
    if (name === "console" && !can("admin")) name = "values";
    if (!pages.has(name)) name = "values";
    if (current && current !== name) {
      const old = pages.get(current);
      if (old.hide) old.hide();
    }
    for (const s of document.querySelectorAll("main > .page")) s.hidden = s.id !== "page-" + name;
    for (const a of document.querySelectorAll("#nav a")) {
      if (a.dataset.page === name) a.setAttribute("aria-current", "page");
      else a.removeAttribute("aria-current");
    }
    current = name;
    const p = pages.get(name);
    if (!p.started) {
      p.started = true;
      if (p.init) p.init();
    }
    if (p.show) p.show();
  }

  function route() {
    const name = (location.hash || "#values").slice(1);
    showPage(name === "login" ? "values" : name);
  }

  function currentPage() { return current; }

  function error(id, e) {
    setText($(id), e ? (e.message || String(e)) : "");
  }

  return {
    shown, el, setText, clear, $, localStamp, load, store, api, dimUrl, ApiError,
    session, can, setSession, loggedOut, on, page, showPage, route, currentPage, error,
  };
})();
