// Start-up: the login page, or the dashboard when a session is there.
"use strict";

(() => {
  Z.page("login", {
    show() {
      Z.$("login-user").focus();
    },
  });

  async function login(ev) {
    ev.preventDefault();
    const user = Z.$("login-user").value;
    const pwd = Z.$("login-password");
    const btn = Z.$("login-submit");
    Z.error("login-error", null);
    btn.disabled = true;
    try {
      const s = await Z.api("POST", "/api/login", { user, password: pwd.value });
      pwd.value = "";
      Z.setSession(s);
      Z.route();
    } catch (e) {
      pwd.value = "";
      if (e.status === 401) Z.error("login-error", new Error("Wrong user or password."));
      else if (e.status === 429) Z.error("login-error", new Error("Too many attempts from here; wait a minute and try again."));
      else Z.error("login-error", e);
    } finally {
      btn.disabled = false;
    }
  }

  async function logout() {
    try {
      await Z.api("POST", "/api/logout");
    } catch (e) { /* gone anyway */ }
    Z.loggedOut();
  }

  async function start() {
    Z.$("login-form").addEventListener("submit", login);
    Z.$("logout").addEventListener("click", logout);
    window.addEventListener("hashchange", () => { if (Z.session.user) Z.route(); });
    try {
      const s = await Z.api("GET", "/api/session");
      Z.setSession(s);
      Z.route();
    } catch (e) {
      Z.showPage("login");
      if (e.status !== 401) Z.error("login-error", e);
    }
  }

  start();
})();
