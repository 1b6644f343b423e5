/*
 * Turns one WEB command line into actions on the web server, its accounts and its sessions. CmdWeb
 * first collects the parameters in optionals and flags without touching the server; then it takes
 * the first branch that fits, in the order tokens, users, OFF, PORT=, ALLOW=, LIST. A new ALLOW=
 * list is set before OFF and PORT= are looked at. Account changes go through WebAuth() and, for
 * users, on to WebSessionTable(); starting and stopping go through WebStart and WebStop.
 */
#include "web/web_command.h"

#include <optional>

#include "interp/command.h"
#include "interp/output.h"
#include "platform/terminal.h"
#include "shell/line_editor.h"
#include "web/web_server.h"

namespace {
const std::string kWebHelp = MakeHelp("WEB",
    "WEB PORT=n [BIND=addr] [CERT=file KEY=file] [ALLOW=word/word/...] [FL=e|E|?]\n"
    "WEB ALLOW=[word/word/...] | OFF | LIST | HELP\n"
    "WEB USER=name PWD=password|_ASK_ [ROLE=view|operate|admin] | USER=name OFF\n"
    "WEB TOKEN NEW NAME=name ROLE=view|operate|admin | TOKEN OFF NAME=name\n"
    "Serves the dashboard and the HTTP API (JSON; see INFO INSTALL for the\n"
    "program's files and the README for the API). Off until started.\n"
    "PORT=     starts serving on that TCP port (1..65535); a running server is\n"
    "          started afresh with the new settings\n"
    "BIND=     the address to listen on, default 127.0.0.1 (this computer only);\n"
    "          any other address without CERT=/KEY= prints a warning line\n"
    "CERT= KEY=  PEM files of the certificate and its private key: serves HTTPS\n"
    "ALLOW=    the command words POST /api/command may run (any case), kept\n"
    "          until the next ALLOW=; ALLOW= with no words (the default) lets\n"
    "          an admin run every command\n"
    "OFF       stops serving: event streams end, sessions end\n"
    "LIST      the server's state, users and tokens (also INFO WEB)\n"
    "USER=     adds a user or changes their password and role (ROLE= may be left\n"
    "          out for a known user); with OFF removes the user. PWD=_ASK_ asks\n"
    "          for the password at the keyboard (at least 8 characters)\n"
    "TOKEN NEW makes a bearer token for scripts (Authorization: Bearer ...) and\n"
    "          prints it once; TOKEN OFF revokes it\n"
    "Roles: view reads values, history, links and the process program; operate\n"
    "also writes DIM elements; admin also runs command lines.\n"
    "Users and tokens are kept in zolma.web.auth in the program's directory\n"
    "(mode 0600) as salted PBKDF2 hashes and SHA-256 hashes; no password or\n"
    "token is kept, shown or logged in the clear.\n"
    "Result: 0 done, 1 bad parameter, 2 refused (address, certificate, file).\n"
    "Examples:\n"
    "  WEB USER=me PWD=_ASK_ ROLE=admin\n"
    "  WEB PORT=8080\n"
    "  WEB TOKEN NEW NAME=backup ROLE=view");

// Judges the text alone and resolves no name. CmdWeb uses the answer to decide whether plain HTTP
// needs a warning.
bool Loopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || EqualsNoCase(addr, "localhost");
}

// The length and digit tests come first so that std::stoi can neither throw nor overflow: at most
// 99999 reaches it. 70000 passes them and fails the range test, as does 0. `port` is then already
// overwritten, so the result must be checked.
bool PortNumber(const std::string& s, int& port) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(s);
  return port >= 1 && port <= 65535;
}

void Show(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) OutLine(l);
}
}  // namespace

std::string CmdWeb(const std::vector<std::string>& p) {
  Cmd c(p, kWebHelp);
  WebConfig cfg;
  int port = 0;
  bool off = false, list = false, token = false, tokenNew = false, portGiven = false, askPwd = false;
  std::optional<std::string> user, pwd, name, bind, cert, key, allow;
  std::optional<WebRole> role;
  // Prefixes are compared on the upper-case form, while values are cut from the parameter as
  // typed, because passwords and file names depend on case. Returning false reports an unknown
  // word to Parse.
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        auto value = [&](size_t n) { return prm.substr(n); };
        if (up.rfind("PORT=", 0) == 0) {
          if (!PortNumber(value(5), port)) c.BadParam(prm, "1");
          portGiven = true;
        } else if (up.rfind("BIND=", 0) == 0) {
          bind = value(5);
        } else if (up.rfind("CERT=", 0) == 0) {
          cert = value(5);
        } else if (up.rfind("KEY=", 0) == 0) {
          key = value(4);
        } else if (up.rfind("ALLOW=", 0) == 0) {
          // The optional tells ALLOW= with no words, which holds an empty text and lifts the
          // limit, from a command without ALLOW=, which leaves the current list alone.
          allow = UpperCase(value(6));
        } else if (up.rfind("USER=", 0) == 0) {
          user = value(5);
          if (!ValidWebName(*user)) c.BadParam(prm, "1");
        } else if (up.rfind("NAME=", 0) == 0) {
          name = value(5);
          if (!ValidWebName(*name)) c.BadParam(prm, "1");
        } else if (up == "PWD=_ASK_") {
          // Tested before the general PWD= branch, which would otherwise take _ASK_ as the
          // password itself.
          askPwd = true;
        } else if (up.rfind("PWD=", 0) == 0) {
          pwd = value(4);
        } else if (up.rfind("ROLE=", 0) == 0) {
          role = WebRoleFromName(value(5));
          if (!role) c.BadParam(prm, "1");
        } else if (up == "TOKEN") {
          token = true;
        } else if (up == "NEW") {
          tokenNew = true;
        } else if (up == "OFF") {
          off = true;
        } else if (up == "LIST") {
          list = true;
        } else {
          return false;
        }
        return true;
      }))
    return c.result;
  if (!c.execute || c.result != "0") return c.result;

  if (!WebAuthLoadError().empty()) c.Say("...WEB: " + WebAuth().Path() + " not read (" + WebAuthLoadError() + ")");
  std::string err;
  if (token) {
    // NEW and OFF are equal when both or neither were given, so this test lets exactly one of them
    // through.
    if (!name || (tokenNew == off)) {
      c.Say("...WEB: TOKEN NEW NAME=name ROLE=role or TOKEN OFF NAME=name; see WEB HELP.");
      return "1";
    }
    if (off) {
      if (!WebAuth().RevokeToken(*name, err)) {
        c.Say("...WEB: token " + *name + " not revoked (" + err + ")");
        return "2";
      }
      c.Say("...WEB: token " + *name + " revoked");
      return "0";
    }
    if (!role) {
      c.Say("...WEB: ROLE= needed for a token; see WEB HELP.");
      return "1";
    }
    std::string t = WebAuth().NewToken(*name, *role, err);
    if (t.empty()) {
      c.Say("...WEB: token " + *name + " not made (" + err + ")");
      return "2";
    }
    // Printed whatever the echo flags say: it is shown this once only.
    OutLine("...WEB: token " + *name + " (" + WebRoleName(*role) + "): " + t);
    OutLine("...WEB: the token is shown only now; keep it safe.");
    return "0";
  }
  if (user) {
    if (off) {
      if (!WebAuth().RemoveUser(*user, err)) {
        c.Say("...WEB: user " + *user + " not removed (" + err + ")");
        return "2";
      }
      // Done after the user is gone from the table: ended earlier, a session could be opened again
      // by a login in between. Without this step the removed user's open sessions would not be
      // ended here.
      WebSessionTable().EndUser(*user);
      c.Say("...WEB: user " + *user + " removed");
      return "0";
    }
    // A known user keeps the present role when ROLE= is left out, so a password can be changed
    // alone. For an unknown name the search finds nothing and the test below asks for the role.
    if (!role) {
      for (const auto& [n, r] : WebAuth().Users())
        if (n == *user) role = r;
    }
    if (!role || (!pwd && !askPwd)) {
      c.Say("...WEB: USER=name PWD=password|_ASK_ ROLE=view|operate|admin; see WEB HELP.");
      return "1";
    }
    if (askPwd) {
      // The keyboard is the console thread's.
      if (!OnConsoleThread()) {
        c.Say("...secret prompt refused: only the console asks for secrets");
        return "1";
      }
      OutText("...insert WEB USER " + *user + " PWD: ");
      pwd = ReadSecretLine();
      OutLine("");
    }
    // Covers the typed and the prompted password alike; `pwd` is set on both ways here. A line
    // from the HTTP API also runs on the console thread, but its prompt reads an empty line, which
    // ends here with result 1.
    if (pwd->size() < 8) {
      c.Say("...WEB: a password needs at least 8 characters; user " + *user + " not changed");
      return "1";
    }
    if (!WebAuth().SetUser(*user, *pwd, *role, err)) {
      c.Say("...WEB: user " + *user + " not saved (" + err + ")");
      return "2";
    }
    // Sessions opened with the old password or role end, so the user must log in again under the
    // new ones.
    WebSessionTable().EndUser(*user);
    c.Say("...WEB: user " + *user + " saved (" + WebRoleName(*role) + ")");
    return "0";
  }
  // Set ahead of the start below, so a server started by the same command has the list from its
  // first request.
  if (allow) SetWebAllow(*allow);
  if (off) {  // WEB OFF, also with the PORT= it was started with
    bool was = WebRunning();
    WebStop();
    c.Say(was ? "...WEB: stopped" : "...WEB: not running");
    return "0";
  }
  if (portGiven) {
    // True when just one of the two was given; neither means plain HTTP, both mean HTTPS.
    if (cert.has_value() != key.has_value()) {
      c.Say("...WEB: CERT= and KEY= go together; see WEB HELP.");
      return "1";
    }
    cfg.port = port;
    if (bind) cfg.bind = *bind;
    if (cert) cfg.cert = *cert;
    if (key) cfg.key = *key;
    if (!WebStart(cfg, err)) {
      c.Say("...WEB: not started: " + err);
      return "2";
    }
    std::string url = std::string(cfg.cert.empty() ? "http" : "https") + "://" + cfg.bind + ":" + std::to_string(port) + "/";
    c.Say("...WEB: serving " + url);
    if (cfg.cert.empty() && !Loopback(cfg.bind))
      OutLine("...WEB warning: serving on " + cfg.bind +
              " without CERT=/KEY=: passwords, cookies and tokens cross the network unencrypted");
    if (WebAuth().Users().empty() && WebAuth().Tokens().empty())
      c.Say("...WEB: no users yet: WEB USER=name PWD=_ASK_ ROLE=admin");
    if (list) Show(WebStateLines());
    return "0";
  }
  // The list is already in force from above; this reports it. With LIST the state lines follow,
  // otherwise the command ends here.
  if (allow) {
    c.Say(allow->empty() ? "...WEB: every command may run through the API"
                         : "...WEB: the API may run only " + *allow);
    if (!list) return "0";
  }
  if (list) {
    if (c.Echo()) Show(WebStateLines());
    return "0";
  }
  c.Say("...WEB: nothing to do; see WEB HELP.");
  return "1";
}
