#include "web/web_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>

#include "web/web_api.h"
#include "web/web_console.h"
#include "web/web_events.h"

namespace {
struct Running {
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  std::shared_ptr<const WebConfig> cfg;
  bool tls = false;
};

// Start and stop: the WEB command and the exit sequence.
std::mutex gServerMu;
std::unique_ptr<Running> gRunning;  // guarded by gServerMu
std::atomic<bool> gUp{false};

std::once_flag gAuthOnce;
WebCredentials& gAuth = *new WebCredentials;  // never destroyed: workers may still ask while the program ends
std::string gAuthError;                      // written once under gAuthOnce
WebSessions& gSessions = *new WebSessions;
LoginBrake& gBrake = *new LoginBrake;
std::mutex gAllowMu;
std::string& gAllow = *new std::string;  // guarded by gAllowMu

// A key file protected by a passphrase is refused instead of asking at the
// terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

std::unique_ptr<httplib::Server> MakeServer(const WebConfig& cfg, std::string& err) {
  if (cfg.cert.empty()) return std::make_unique<httplib::Server>();
  auto s = std::make_unique<httplib::SSLServer>([&cfg](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(&ctx, NoPassphrase);
    return SSL_CTX_use_certificate_chain_file(&ctx, cfg.cert.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, cfg.key.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!s->is_valid()) {
    err = "certificate " + cfg.cert + " or key " + cfg.key + " not usable";
    return nullptr;
  }
  return s;
}

void StopLocked() {
  if (!gRunning) return;
  gUp.store(false);
  // Workers that wait for the console or for events are let go first, so
  // the pool can end.
  WebConsoleClose();
  EventHubStop();
  gRunning->http->stop();
  if (gRunning->listener.joinable()) gRunning->listener.join();
  gRunning.reset();
  gSessions.Clear();
}
}  // namespace

WebCredentials& WebAuth() {
  std::call_once(gAuthOnce, [] {
    char cwd[PATH_MAX];
    std::string dir = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
    std::string err;
    if (!gAuth.Load(dir + "/" + kWebAuthFileName, err)) gAuthError = err;
  });
  return gAuth;
}

std::string WebAuthLoadError() {
  WebAuth();
  return gAuthError;
}

void SetWebAllow(const std::string& words) {
  std::lock_guard<std::mutex> lock(gAllowMu);
  gAllow = words;
}

std::string WebAllow() {
  std::lock_guard<std::mutex> lock(gAllowMu);
  return gAllow;
}

WebSessions& WebSessionTable() { return gSessions; }
LoginBrake& WebLoginBrake() { return gBrake; }

bool WebStart(const WebConfig& cfg, std::string& err) {
  std::lock_guard<std::mutex> lock(gServerMu);
  StopLocked();
  WebAuth();
  auto r = std::make_unique<Running>();
  r->http = MakeServer(cfg, err);
  if (!r->http) return false;
  r->cfg = std::make_shared<const WebConfig>(cfg);
  r->tls = !cfg.cert.empty();
  httplib::Server& http = *r->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kWebWorkers); };
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  // An idle kept-alive connection holds a worker; it is let go soon, and
  // stopping waits at most this long for it.
  http.set_keep_alive_timeout(1);
  http.set_keep_alive_max_count(1000);
  http.set_payload_max_length(64 * 1024);
  // Answers go out at once: a header and a body written apart would wait
  // for the client's delayed acknowledgement.
  http.set_tcp_nodelay(true);
  InstallWebRoutes(http, r->tls);
  if (!http.bind_to_port(cfg.bind, cfg.port)) {
    err = "cannot listen on " + cfg.bind + ":" + std::to_string(cfg.port);
    return false;
  }
  EventHubStart();
  WebConsoleOpen();
  httplib::Server* raw = r->http.get();
  r->listener = std::thread([raw] {
    pthread_setname_np(pthread_self(), "zolma-web");
    raw->listen_after_bind();
  });
  // Stopping works only once the listener runs: wait for it.
  for (int i = 0; i < 2000 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gRunning = std::move(r);
  gUp.store(true);
  return true;
}

void WebStop() {
  std::lock_guard<std::mutex> lock(gServerMu);
  StopLocked();
}

void WebShutdown() { WebStop(); }

bool WebRunning() { return gUp.load(); }

WebConfig WebCurrentConfig() {
  std::lock_guard<std::mutex> lock(gServerMu);
  return gRunning ? *gRunning->cfg : WebConfig{};
}

std::vector<std::string> WebStateLines() {
  std::vector<std::string> out;
  WebConfig cfg = WebCurrentConfig();
  if (!WebRunning()) {
    out.push_back("WEB: off");
  } else {
    out.push_back(std::string("WEB: serving ") + (cfg.cert.empty() ? "http" : "https") + "://" + cfg.bind + ":" +
                  std::to_string(cfg.port) + "/");
    if (!cfg.cert.empty()) out.push_back("  CERT=" + cfg.cert + " KEY=" + cfg.key);
    out.push_back("  sessions: " + std::to_string(gSessions.Count()) +
                  "  event streams: " + std::to_string(EventClientCount()) +
                  "  dropped (not reading or gone): " + std::to_string(EventClientsDropped()));
  }
  std::string allow = WebAllow();
  out.push_back("  ALLOW=" + (allow.empty() ? std::string("(any command)") : allow));
  WebCredentials& auth = WebAuth();
  out.push_back("  file: " + auth.Path() + (gAuthError.empty() ? "" : " (not read: " + gAuthError + ")"));
  std::string users, tokens;
  for (const auto& [name, role] : auth.Users()) users += " " + name + "(" + WebRoleName(role) + ")";
  for (const auto& [name, role] : auth.Tokens()) tokens += " " + name + "(" + WebRoleName(role) + ")";
  out.push_back("  users:" + (users.empty() ? std::string(" none") : users));
  out.push_back("  tokens:" + (tokens.empty() ? std::string(" none") : tokens));
  return out;
}
