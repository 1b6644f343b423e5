/*
 * Answers the web server's requests: JSON under /api/ and built-in pages elsewhere.
 * InstallWebRoutes ties paths to handlers, which mostly call Authenticate first, then check the
 * input, do the work and end in Answer or Fail. When Authenticate or Body returns nullopt, the
 * response is already set and the handler just returns. Login stands apart: it checks a password
 * and creates the session that later requests name by cookie.
 */
#include "web/web_api.h"

#include <httplib.h>

#include <chrono>
#include <optional>

#include "base/text.h"
#include "comm/link_guard.h"
#include "dim/registry.h"
#include "web/web_assets.h"
#include "web/web_console.h"
#include "web/web_data.h"
#include "web/web_events.h"

namespace {
using httplib::Request;
using httplib::Response;

constexpr size_t kMaxLine = 4096;

// Steady time, so a change of the system clock does not shift the times given to the session table
// and the login brake. The value means nothing outside this process.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Answer(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(JsonText(body), "application/json");
}

void Fail(Response& res, int status, const std::string& error) { Answer(res, status, {{"error", error}}); }

// The value of cookie `name` in the request's Cookie headers, "" when none.
std::string CookieValue(const Request& req, const std::string& name) {
  size_t n = req.get_header_value_count("Cookie");
  for (size_t k = 0; k < n; ++k) {
    std::string all = req.get_header_value("Cookie", k);
    size_t start = 0;
    while (start < all.size()) {
      size_t semi = all.find(';', start);
      std::string part = all.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      size_t b = part.find_first_not_of(' ');
      // In "a=1; b=2" the second part is " b=2", so the space goes before the name is compared.
      // The "=" in the comparison keeps "b" from matching "bc=3".
      if (b != std::string::npos) part.erase(0, b);
      if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  }
  return std::string();
}

// The Origin header names the host the request was sent to.
bool SameOrigin(const Request& req) {
  if (!req.has_header("Origin") || !req.has_header("Host")) return false;
  std::string origin = req.get_header_value("Origin");
  size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return false;
  return EqualsNoCase(origin.substr(scheme + 3), req.get_header_value("Host"));
}

struct Caller {
  WebPrincipal who;
  bool byCookie = false;
  std::string csrf;
};

// The caller when it may go on; otherwise the answer is set and nullopt.
std::optional<Caller> Authenticate(const Request& req, Response& res, WebRole need, bool changes) {
  Caller c;
  std::string auth = req.get_header_value("Authorization");
  // An Authorization header decides alone: when it is wrong, the cookie is not tried.
  if (!auth.empty()) {
    if (!StartsWithNoCase(auth, "Bearer ")) {
      Fail(res, 401, "login required");
      return std::nullopt;
    }
    std::optional<WebPrincipal> p = WebAuth().CheckToken(CompactSpaces(auth.substr(7)));
    if (!p) {
      Fail(res, 401, "token not valid");
      return std::nullopt;
    }
    c.who = *p;
  } else {
    std::optional<WebSession> s = WebSessionTable().Find(CookieValue(req, kSessionCookie), NowMs());
    if (!s) {
      res.set_header("WWW-Authenticate", "Bearer");
      Fail(res, 401, "login required");
      return std::nullopt;
    }
    c.who = WebPrincipal{s->user, s->role, false};
    c.byCookie = true;
    c.csrf = s->csrf;
    // A browser can attach the cookie to a request another site started, so a change needs the
    // session's token in X-CSRF-Token or an Origin that matches Host. Bearer callers skip this, as
    // browsers do not add that header by themselves.
    if (changes && !SameSecret(req.get_header_value("X-CSRF-Token"), s->csrf) && !SameOrigin(req)) {
      Fail(res, 403, "cross-site request refused: X-CSRF-Token or a same-origin Origin header needed");
      return std::nullopt;
    }
  }
  // Roles compare by enumerator value, so WebRole must list them in order of growing rights; a
  // higher role then passes wherever a lower one is enough.
  if (static_cast<int>(c.who.role) < static_cast<int>(need)) {
    Fail(res, 403, std::string("the role ") + WebRoleName(c.who.role) + " may not do this (" + WebRoleName(need) +
                       " needed)");
    return std::nullopt;
  }
  return c;
}

std::optional<Json> Body(const Request& req, Response& res) {
  // With exceptions turned off, bad JSON gives a discarded value. Arrays and plain values are
  // refused too, so callers can look up keys at once.
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Fail(res, 400, "the body is no JSON object");
    return std::nullopt;
  }
  return j;
}

// HttpOnly hides the id from page scripts. Secure is tied to TLS because browsers do not normally
// return such a cookie over plain HTTP. Max-Age=0 deletes the cookie, which works only while name
// and Path equal those set at login.
std::string SessionCookie(const std::string& id, bool tls, bool end) {
  std::string c = std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  if (tls) c += "; Secure";
  if (end) c += "; Max-Age=0";
  return c;
}

void Login(const Request& req, Response& res, bool tls) {
  const std::string from = req.remote_addr;
  LoginBrake& brake = WebLoginBrake();
  // Asked before the body is parsed, so a blocked address gets no password checked. Only a wrong
  // password counts as a failure, not a malformed body.
  if (!brake.Allowed(from, NowMs())) {
    res.set_header("Retry-After", std::to_string(brake.RetryAfterSeconds(from, NowMs())));
    return Fail(res, 429, "too many failed logins; try again later");
  }
  // A page of another site must not log the browser in either.
  if (req.has_header("Origin") && !SameOrigin(req)) return Fail(res, 403, "cross-site request refused");
  std::optional<Json> b = Body(req, res);
  if (!b) return;
  const Json& j = *b;
  if (!j.contains("user") || !j["user"].is_string() || !j.contains("password") || !j["password"].is_string())
    return Fail(res, 400, "user and password needed");
  std::optional<WebPrincipal> p = WebAuth().CheckPassword(j["user"].get<std::string>(), j["password"].get<std::string>());
  if (!p) {
    brake.Failed(from, NowMs());
    return Fail(res, 401, "wrong user or password");
  }
  std::string id;
  // The id leaves only in the cookie; csrf goes in the body, because a page script has to read it
  // to send it back as X-CSRF-Token.
  WebSession s = WebSessionTable().Create(p->name, p->role, id, NowMs());
  res.set_header("Set-Cookie", SessionCookie(id, tls, false));
  Answer(res, 200, {{"user", s.user}, {"role", WebRoleName(s.role)}, {"csrf", s.csrf}});
}

void Events(const Request& req, Response& res) {
  if (!Authenticate(req, res, WebRole::view, false)) return;
  std::shared_ptr<EventClient> client = EventClientOpen();
  if (!client) return Fail(res, 503, "too many event streams");
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  // Both lambdas run after this function has returned, so each holds its own shared pointer to the
  // client. Returning false ends the stream, and the second lambda closes the client.
  res.set_chunked_content_provider(
      "text/event-stream",
      [client](size_t, httplib::DataSink& sink) {
        std::string text;
        if (!EventClientNext(*client, kEventKeepAliveMs, text)) return false;
        // A line that starts with a colon is a comment in an event stream: the browser ignores it,
        // but writing it can reveal a connection that has gone.
        if (text.empty()) text = ": keep-alive\n\n";
        if (sink.write(text.data(), text.size())) return true;
        EventClientWriteFailed();
        return false;
      },
      [client](bool) { EventClientClose(client); });
}

void History(const Request& req, Response& res) {
  if (!Authenticate(req, res, WebRole::view, false)) return;
  // Stamps are shown to the millisecond: a bound names its whole millisecond.
  const double halfMs = 0.0005 / 86400;
  // Times count in days. Each given bound moves outwards by halfMs: a from of 12.345 s starts at
  // 12.3445 s, a to of 12.345 s ends at 12.3455 s. A missing bound leaves its side practically
  // open.
  double from = -1e9, to = 1e9;
  for (const char* name : {"from", "to"}) {
    if (!req.has_param(name)) continue;
    double t;
    if (!ParseIsoUtc(req.get_param_value(name), t))
      return Fail(res, 400, std::string(name) + " is no time (YYYY-MM-DDTHH:MM:SS.mmmZ)");
    (name[0] == 'f' ? from : to) = name[0] == 'f' ? t - halfMs : t + halfMs;
  }
  Json rows;
  std::string error;
  // The status hangs on the error's wording: text containing "address" gives 400, any other 404,
  // so rewording HistoryJson's messages can change the status.
  if (!HistoryJson(req.matches[1], from, to, rows, error))
    return Fail(res, error.find("address") != std::string::npos ? 400 : 404, "...PERSIST: " + error);
  Answer(res, 200, rows);
}

void Command(const Request& req, Response& res) {
  if (!Authenticate(req, res, WebRole::admin, true)) return;
  std::optional<Json> b = Body(req, res);
  if (!b) return;
  if (!b->contains("line") || !(*b)["line"].is_string()) return Fail(res, 400, "line needed");
  std::string line = (*b)["line"].get<std::string>();
  if (line.size() > kMaxLine || line.find_first_of("\r\n") != std::string::npos)
    return Fail(res, 400, "one line of at most 4096 characters");
  // An empty list sets no limit beyond the admin role; otherwise the line is checked as if under a
  // WEB command with that ALLOW= value, and word names what was refused.
  std::string allow = WebAllow();
  if (!allow.empty()) {
    std::string word;
    if (!ReceivedLineAllowed({"WEB", "ALLOW=" + allow}, line, word))
      return Fail(res, 403, "...command " + word + " not allowed (WEB ALLOW=)");
  }
  std::vector<std::string> output;
  // The console thread runs the line, picked up in MainLoop through WebRunPendingLine, while this
  // request waits for the result.
  switch (WebRunLine(line, kWebCommandWaitMs, output)) {
    case WebLineResult::done: return Answer(res, 200, {{"output", output}});
    case WebLineResult::timedOut: return Fail(res, 504, "the console did not take the line in time");
    default: return Fail(res, 503, "the web server is stopping");
  }
}

void DimGet(const Request& req, Response& res) {
  if (!Authenticate(req, res, WebRole::view, false)) return;
  TdimPtr d = FindDim(std::string(req.matches[1]));
  if (!d) return Fail(res, 404, "...error DIM: " + UpperCase(std::string(req.matches[1])) + " no exists");
  if (!IsDataKind(d->kind)) return Fail(res, 400, d->name + " is no data DIM");
  Answer(res, 200, DimValuesJson(*d));
}

void DimPut(const Request& req, Response& res) {
  if (!Authenticate(req, res, WebRole::operate, true)) return;
  TdimPtr d = FindDim(std::string(req.matches[1]));
  if (!d) return Fail(res, 404, "...error DIM: " + UpperCase(std::string(req.matches[1])) + " no exists");
  std::optional<Json> b = Body(req, res);
  if (!b) return;
  if (!b->contains("value")) return Fail(res, 400, "value needed");
  std::string idx = req.matches[2];
  // The route admits digits only, but any number of them; at most six (999999) keeps std::stoi
  // from throwing out_of_range.
  if (idx.size() > 6) return Fail(res, 400, d->name + "." + idx + " error");
  Json stored;
  std::string error;
  if (!WriteElementJson(*d, std::stoi(idx), (*b)["value"], stored, error)) return Fail(res, 400, error);
  Answer(res, 200, {{"value", stored}});
}

void Asset(const Request& req, Response& res) {
  // No login is asked here, so a page can load before there is a session; the asset table must
  // hold nothing private.
  const WebAsset* a = FindWebAsset(req.path);
  if (!a) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
    return;
  }
  res.set_content(reinterpret_cast<const char*>(a->data), a->size, std::string(a->contentType).c_str());
}
}  // namespace

void InstallWebRoutes(httplib::Server& http, bool tls) {
  // default-src 'self' also blocks inline scripts and styles, so pages must keep them in files
  // served from here.
  http.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"X-Frame-Options", "DENY"},
                            {"Referrer-Policy", "no-referrer"}});
  http.Post("/api/login", [tls](const Request& req, Response& res) { Login(req, res, tls); });
  http.Get("/api/session", [](const Request& req, Response& res) {
    auto c = Authenticate(req, res, WebRole::view, false);
    if (!c) return;
    Answer(res, 200, {{"user", c->who.name}, {"role", WebRoleName(c->who.role)},
                      {"csrf", c->byCookie ? Json(c->csrf) : Json(nullptr)}});
  });
  http.Post("/api/logout", [tls](const Request& req, Response& res) {
    auto c = Authenticate(req, res, WebRole::view, true);
    if (!c) return;
    // A bearer caller has no session to end; the cookie is cleared either way.
    if (c->byCookie) WebSessionTable().End(CookieValue(req, kSessionCookie));
    res.set_header("Set-Cookie", SessionCookie("", tls, true));
    Answer(res, 200, Json::object());
  });
  http.Get("/api/dims", [](const Request& req, Response& res) {
    if (Authenticate(req, res, WebRole::view, false)) Answer(res, 200, DimListJson());
  });
  http.Get(R"(/api/dims/([^/]+))", DimGet);
  http.Put(R"(/api/dims/([^/]+)/(\d+))", DimPut);
  http.Get("/api/events", Events);
  http.Get(R"(/api/history/([^/]+))", History);
  http.Get("/api/links", [](const Request& req, Response& res) {
    if (Authenticate(req, res, WebRole::view, false)) Answer(res, 200, LinksJson());
  });
  http.Get("/api/program", [](const Request& req, Response& res) {
    if (Authenticate(req, res, WebRole::view, false)) Answer(res, 200, ProgramJson());
  });
  http.Post("/api/command", Command);
  // Any other API path: who asks is checked first, so nothing tells a
  // stranger which paths exist.
  auto unknown = [](const Request& req, Response& res) {
    if (Authenticate(req, res, WebRole::view, false)) Fail(res, 404, "no such API path");
  };
  // httplib takes the first pattern that matches, so these must follow the real routes, and /.*
  // must follow /api/.* or Asset would answer unknown API paths.
  http.Get(R"(/api/.*)", unknown);
  http.Post(R"(/api/.*)", unknown);
  http.Put(R"(/api/.*)", unknown);
  http.Delete(R"(/api/.*)", unknown);
  http.Get(R"(/.*)", Asset);
}
