// The routes of the web server: who may call what, and the answers.
//
// Every /api/ path but the login answers 401 without a session cookie or a
// bearer token. Reading needs the view role, writing DIM elements operate,
// command lines admin (403 below it). A request that changes something and
// is authenticated by the cookie must also carry the session's CSRF token in
// X-CSRF-Token or an Origin header naming the same host as its Host header
// (403 otherwise): another site's page can make the browser send the cookie,
// but can neither read the token nor forge the Origin.
//
// Other paths are the dashboard's files; every answer carries the security
// headers (a content security policy of the server's own origin, no MIME
// sniffing, no framing).
#pragma once
#include "web/web_server.h"

namespace httplib {
class Server;
}

void InstallWebRoutes(httplib::Server& http, bool tls);
