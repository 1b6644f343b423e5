"""The web server's HTTP API through the real program over loopback sockets:
logins, roles, tokens, CSRF, DIM values and writes, the event stream,
history, links, the process program, command lines, TLS, and that no
password, token or cookie ever shows."""
import http.client
import io
import json
import os
import re
import socket
import ssl
import stat
import subprocess
import time

import pytest

from zolma_harness import TIMEOUT, Zolma, free_udp_port

PASSWORDS = {"viewer": "view-pass-1", "oper": "operate-pass-2", "adm": "admin-pass-3"}
ROLES = {"viewer": "view", "oper": "operate", "adm": "admin"}
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
PROGRAM = (
    "process program\n"
    "\\\\\\1; putval P.0 P.0 + 1\n"
    "\\\\\\CMP < P.0 , 0; proc msg=never\n"
)


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Api:
    """Requests to one server; each call opens its own connection."""

    def __init__(self, port, context=None):
        self.port = port
        self.context = context

    def conn(self, timeout=TIMEOUT):
        if self.context:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=self.context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def call(self, method, path, body=None, token=None, cookie=None, headers=None):
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        if cookie:
            h["Cookie"] = cookie
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            h["Content-Type"] = "application/json"
        c = self.conn()
        try:
            c.request(method, path, body=data, headers=h)
            r = c.getresponse()
            raw = r.read()
            try:
                payload = json.loads(raw) if raw else None
            except ValueError:
                payload = raw.decode("latin-1")
            return r.status, r.headers, payload
        finally:
            c.close()

    def login(self, user, password=None):
        status, headers, body = self.call("POST", "/api/login",
                                          {"user": user, "password": password or PASSWORDS[user]})
        assert status == 200, (status, body)
        cookie = headers["Set-Cookie"].split(";")[0]
        return cookie, body["csrf"], headers["Set-Cookie"]


def ask_password(z, user, role, password):
    """WEB USER=... PWD=_ASK_: the password is typed at the hidden prompt."""
    z.proc.send("web user=%s pwd=_ASK_ role=%s\r" % (user, role))
    z.proc.expect_exact("...insert WEB USER %s PWD: " % user)
    z.proc.send(password + "\r")
    out = z.wait_prompt()
    assert "...WEB: user %s saved (%s)" % (user, role) in out, out


def new_token(z, name, role):
    out = z.cmd("web token new name=%s role=%s" % (name, role))
    m = re.search(r"\.\.\.WEB: token %s \(%s\): ([0-9a-f]{64})" % (name, role), out)
    assert m, out
    return m.group(1)


class Install:
    """One installation with users, tokens and a running server; its whole
    console transcript is kept."""

    def __init__(self, web_args="", ini_extra="", files=None, tls_context=None):
        self.port = free_tcp_port()
        self.z = Zolma(ini="\\\\\\dimnew n=T t=I32 s=4\n"
                           "\\\\\\dimnew n=W t=I64 s=2\n"
                           "\\\\\\dimnew n=R t=R64 s=2\n"
                           "\\\\\\dimnew n=D t=DT s=1\n"
                           "\\\\\\dimnew n=S t=STR s=100\n"
                           "\\\\\\dimnew n=P t=I32 s=1\n" + ini_extra, files=files)
        self.transcript = io.StringIO()
        self.z.proc.logfile_read = self.transcript
        self.z.wait_prompt()
        self.tokens = {}
        for user, password in PASSWORDS.items():
            ask_password(self.z, user, ROLES[user], password)
        for user, role in ROLES.items():
            self.tokens[role] = new_token(self.z, "t_" + user, role)
        out = self.z.cmd("web port=%d %s" % (self.port, web_args))
        assert "...WEB: serving" in out, out
        self.api = Api(self.port, tls_context)

    def close(self):
        self.z.close()


@pytest.fixture(scope="module")
def inst():
    i = Install(files={"zolma.cvp": PROGRAM})
    yield i
    i.close()


API_PATHS = [
    ("GET", "/api/session"), ("POST", "/api/logout"), ("GET", "/api/dims"), ("GET", "/api/dims/T"),
    ("PUT", "/api/dims/T/0"), ("GET", "/api/events"), ("GET", "/api/history/T.0"), ("GET", "/api/links"),
    ("GET", "/api/program"), ("POST", "/api/command"), ("GET", "/api/nothing"), ("DELETE", "/api/dims/T"),
]


@pytest.mark.parametrize("method,path", API_PATHS)
@pytest.mark.parametrize("auth", ["none", "bad token", "bad cookie", "not bearer"])
def test_every_api_path_wants_a_login(inst, method, path, auth):
    headers = {"bad token": {"Authorization": "Bearer " + "0" * 64},
               "bad cookie": {"Cookie": "zolma_session=" + "1" * 64},
               "not bearer": {"Authorization": "Basic YWRtOmFkbWluLXBhc3MtMw=="}}.get(auth, {})
    body = {"value": 1, "line": "dimread T.0"} if method in ("PUT", "POST") else None
    status, _, payload = inst.api.call(method, path, body, headers=headers)
    assert status == 401, (status, payload)


def test_pages_carry_security_headers_and_unknown_paths_are_404(inst):
    status, headers, body = inst.api.call("GET", "/")
    assert status == 200
    assert headers["Content-Security-Policy"] == "default-src 'self'"
    assert headers["X-Content-Type-Options"] == "nosniff"
    status, headers, _ = inst.api.call("GET", "/no/such/file")
    assert status == 404
    assert headers["X-Content-Type-Options"] == "nosniff"
    status, _, body = inst.api.call("GET", "/api/nothing", token=inst.tokens["view"])
    assert status == 404, body


def test_login_session_and_logout(inst):
    api = inst.api
    status, _, body = api.call("POST", "/api/login", {"user": "oper", "password": "wrong-password"})
    assert status == 401 and body == {"error": "wrong user or password"}
    status, _, body = api.call("POST", "/api/login", {"user": "nobody", "password": "whatever"})
    assert status == 401
    for bad in ["not json", json.dumps({"user": "oper"}), json.dumps([1, 2])]:
        assert api.call("POST", "/api/login", bad)[0] == 400
    cookie, csrf, set_cookie = api.login("oper")
    attrs = [a.strip() for a in set_cookie.split(";")]
    assert "HttpOnly" in attrs and "SameSite=Strict" in attrs and "Path=/" in attrs
    status, _, body = api.call("GET", "/api/session", cookie=cookie)
    assert status == 200 and body == {"user": "oper", "role": "operate", "csrf": csrf}
    # A logout is a change: without the CSRF token it is refused.
    assert api.call("POST", "/api/logout", {}, cookie=cookie)[0] == 403
    status, headers, _ = api.call("POST", "/api/logout", {}, cookie=cookie, headers={"X-CSRF-Token": csrf})
    assert status == 200 and "Max-Age=0" in headers["Set-Cookie"]
    assert api.call("GET", "/api/session", cookie=cookie)[0] == 401


def test_a_page_of_another_site_cannot_log_in(inst):
    status, _, _ = inst.api.call("POST", "/api/login", {"user": "adm", "password": PASSWORDS["adm"]},
                                 headers={"Origin": "http://evil.example"})
    assert status == 403


# (role, method, path, body, expected status)
ROLE_CASES = [
    ("view", "GET", "/api/dims", None, 200),
    ("view", "GET", "/api/links", None, 200),
    ("view", "GET", "/api/program", None, 200),
    ("view", "PUT", "/api/dims/T/1", {"value": 5}, 403),
    ("view", "POST", "/api/command", {"line": "dimread T.1"}, 403),
    ("operate", "PUT", "/api/dims/T/1", {"value": 6}, 200),
    ("operate", "POST", "/api/command", {"line": "dimread T.1"}, 403),
    ("admin", "PUT", "/api/dims/T/1", {"value": 7}, 200),
    ("admin", "POST", "/api/command", {"line": "dimread T.1"}, 200),
]


@pytest.mark.parametrize("role,method,path,body,expected", ROLE_CASES)
def test_roles_by_token_and_by_cookie(inst, role, method, path, body, expected):
    status, _, payload = inst.api.call(method, path, body, token=inst.tokens[role])
    assert status == expected, payload
    user = {v: k for k, v in ROLES.items()}[role]
    cookie, csrf, _ = inst.api.login(user)
    status, _, payload = inst.api.call(method, path, body, cookie=cookie, headers={"X-CSRF-Token": csrf})
    assert status == expected, payload
    if expected == 403:
        assert "may not" in payload["error"]


# (headers added to a cookie-authenticated PUT, expected status)
CSRF_CASES = [
    ({}, 403),
    ({"X-CSRF-Token": "0" * 32}, 403),
    ({"Origin": "http://evil.example"}, 403),
    ({"Origin": "null"}, 403),
    ({"Origin": "http://127.0.0.1:{port}"}, 200),
    ({"X-CSRF-Token": "{csrf}"}, 200),
]


@pytest.mark.parametrize("extra,expected", CSRF_CASES)
def test_changes_by_cookie_need_the_csrf_token_or_the_same_origin(inst, extra, expected):
    cookie, csrf, _ = inst.api.login("oper")
    headers = {k: v.format(port=inst.port, csrf=csrf) for k, v in extra.items()}
    status, _, body = inst.api.call("PUT", "/api/dims/T/2", {"value": 11}, cookie=cookie, headers=headers)
    assert status == expected, body
    if expected == 403:
        assert "cross-site" in body["error"]
    # A bearer token is never sent by a browser on its own: no CSRF check.
    assert inst.api.call("PUT", "/api/dims/T/2", {"value": 12}, token=inst.tokens["operate"])[0] == 200


def test_dim_list_and_values_in_json_types(inst):
    z = inst.z
    z.cmd("dimwrite T.0 -42")
    z.cmd("dimwrite W.0 9223372036854775807")
    z.cmd("dimwrite R.0 2.5")
    z.cmd("dimwrite D.0 2026.12.15.08.00.00.123")
    z.cmd("dimwrite S.0 hello")
    tok = inst.tokens["view"]
    status, _, dims = inst.api.call("GET", "/api/dims", token=tok)
    assert status == 200
    assert {"name": "T", "type": "I32", "size": 4} in dims and {"name": "S", "type": "STR", "size": 100} in dims
    expected = {"T": -42, "W": "9223372036854775807", "R": 2.5, "D": "2026.12.15.08.00.00.123", "S": "hello"}
    for name, value in expected.items():
        status, _, body = inst.api.call("GET", "/api/dims/" + name.lower(), token=tok)
        assert status == 200 and body["name"] == name and body["values"][0] == value, body
    status, _, body = inst.api.call("GET", "/api/dims/NOPE", token=tok)
    assert status == 404 and "no exists" in body["error"]


# (element, JSON value, status, stored value or error text part)
WRITE_CASES = [
    ("T.3", 17, 200, 17),
    ("T.3", "$10", 200, 16),
    ("T.3", "abc", 400, '...error writing "abc" to T.3'),
    ("T.3", True, 400, "no number"),
    ("T.9", 1, 400, "T.9 error"),
    ("W.1", "-9223372036854775808", 200, "-9223372036854775808"),
    ("R.1", 0.125, 200, 0.125),
    ("S.1", "T.0", 200, "T.0"),          # a DIM address is a literal text here
    ("T.2", "T.0", 400, "...error writing"),  # and never read as an address
    ("D.0", "2027.01.02.03.04.05.006", 200, "2027.01.02.03.04.05.006"),
]


@pytest.mark.parametrize("element,value,status,result", WRITE_CASES)
def test_writes_go_through_the_literal_conversion(inst, element, value, status, result):
    name, index = element.split(".")
    got, _, body = inst.api.call("PUT", "/api/dims/%s/%s" % (name, index), {"value": value},
                                 token=inst.tokens["operate"])
    assert got == status, body
    if status == 200:
        assert body == {"value": result}
        assert inst.api.call("GET", "/api/dims/" + name, token=inst.tokens["view"])[2]["values"][int(index)] == result
        if name != "D":  # DIMREAD shows a date-time as its number
            out = inst.z.cmd("dimread " + element)
            assert str(result) in out, out
    else:
        assert result in body["error"], body


def test_a_write_needs_a_value_and_a_json_body(inst):
    tok = inst.tokens["operate"]
    assert inst.api.call("PUT", "/api/dims/T/0", {"other": 1}, token=tok)[0] == 400
    assert inst.api.call("PUT", "/api/dims/T/0", "{broken", token=tok)[0] == 400
    assert inst.api.call("PUT", "/api/dims/NOPE/0", {"value": 1}, token=tok)[0] == 404


def test_a_revoked_token_is_refused(inst):
    tok = new_token(inst.z, "shortlived", "view")
    assert inst.api.call("GET", "/api/dims", token=tok)[0] == 200
    assert "...WEB: token shortlived revoked" in inst.z.cmd("web token off name=shortlived")
    assert inst.api.call("GET", "/api/dims", token=tok)[0] == 401
    # A removed user's sessions end with them.
    ask_password(inst.z, "gone", "view", "gone-pass-9")
    cookie, _, _ = inst.api.login("gone", "gone-pass-9")
    assert inst.api.call("GET", "/api/session", cookie=cookie)[0] == 200
    assert "...WEB: user gone removed" in inst.z.cmd("web user=gone off")
    assert inst.api.call("GET", "/api/session", cookie=cookie)[0] == 401


class EventStream:
    """A reader of /api/events, parsing events as they come."""

    def __init__(self, api, token):
        self.c = api.conn()
        self.c.request("GET", "/api/events", headers={"Authorization": "Bearer " + token})
        self.r = self.c.getresponse()
        assert self.r.status == 200
        assert self.r.headers["Content-Type"].startswith("text/event-stream")
        self.wait_for(lambda kind, data: kind == "open")

    def events(self):
        kind, data = None, []
        while True:
            line = self.r.readline().decode("utf-8")
            if line == "":
                return
            line = line.rstrip("\n")
            if line == "":
                if kind or data:
                    yield kind, json.loads("\n".join(data)) if data else None
                kind, data = None, []
            elif line.startswith(": stream open"):
                yield "open", None
            elif line.startswith("event: "):
                kind = line[7:]
            elif line.startswith("data: "):
                data.append(line[6:])

    def wait_for(self, pred):
        seen = []
        for kind, data in self.events():
            seen.append((kind, data))
            if pred(kind, data):
                return seen
        raise AssertionError("stream ended; saw %r" % seen)

    def close(self):
        self.c.close()


def test_value_events_follow_console_and_api_writes(inst):
    s = EventStream(inst.api, inst.tokens["view"])
    try:
        inst.z.cmd("dimwrite T.1 4711")
        s.wait_for(lambda k, d: k == "value" and d == {"dim": "T", "index": 1, "value": 4711})
        inst.api.call("PUT", "/api/dims/S/3", {"value": "from api"}, token=inst.tokens["operate"])
        s.wait_for(lambda k, d: k == "value" and d == {"dim": "S", "index": 3, "value": "from api"})
    finally:
        s.close()


def test_value_events_are_coalesced_per_element(inst):
    s = EventStream(inst.api, inst.tokens["view"])
    try:
        c = inst.api.conn()
        start = time.monotonic()
        for n in range(1, 81):
            c.request("PUT", "/api/dims/T/0", body=json.dumps({"value": n}),
                      headers={"Authorization": "Bearer " + inst.tokens["operate"],
                               "Content-Type": "application/json"})
            c.getresponse().read()
        c.close()
        seen = s.wait_for(lambda k, d: k == "value" and d["dim"] == "T" and d["index"] == 0 and d["value"] == 80)
        elapsed_ms = (time.monotonic() - start) * 1000
        count = sum(1 for k, d in seen if k == "value" and d["dim"] == "T" and d["index"] == 0)
        # At most one event per element per 50 ms, and the last value always comes.
        assert count <= elapsed_ms / 50 + 2, (count, elapsed_ms)
    finally:
        s.close()


def test_link_events_and_the_link_list_hide_secrets():
    port = free_udp_port()
    i = Install(ini_extra="\\\\\\dimnew n=L t=STR s=1\n"
                          "\\\\\\com dim=L rxconn rxon rx udp ANY %d SIGN=Y KEY=verysecretkey\n" % port)
    s = EventStream(i.api, i.tokens["view"])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.sendto(b"put T.0 1", ("127.0.0.1", port))
        s.wait_for(lambda k, d: k == "link" and d["dim"] == "L" and d["side"] == "RX"
                   and "not a signed line" in d["note"])
        status, _, links = i.api.call("GET", "/api/links", token=i.tokens["view"])
        assert status == 200
        link = [l for l in links if l["name"] == "L"][0]
        assert link["rx"]["kind"] == "UDP" and "not a signed line" in link["rx"]["note"]
        assert set(link["rx"]) == {"kind", "state", "queue", "note"} and set(link["tx"]) == set(link["rx"])
        assert "verysecretkey" not in json.dumps(links)
    finally:
        sock.close()
        s.close()
        i.close()


def test_history_from_the_persist_store(inst):
    z = inst.z
    tok = inst.tokens["view"]
    status, _, body = inst.api.call("GET", "/api/history/T.0", token=tok)
    assert status == 404 and "no store" in body["error"]
    z.cmd("persist history=R.1 every=1")
    rows = []
    for value in ("1.5", "2.5"):
        z.cmd("dimwrite R.1 " + value)
        end = time.time() + 30
        while time.time() < end:
            status, _, rows = inst.api.call("GET", "/api/history/R.1", token=tok)
            if status == 200 and rows and rows[-1][1] == float(value):
                break
            time.sleep(0.2)
        else:
            raise AssertionError(rows)
    assert all(STAMP.match(r[0]) for r in rows), rows
    assert [r[1] for r in rows][-2:] == [1.5, 2.5]
    last = rows[-1][0]
    status, _, only = inst.api.call("GET", "/api/history/R.1?from=" + last, token=tok)
    assert status == 200 and only == [rows[-1]]
    status, _, none = inst.api.call("GET", "/api/history/R.1?to=2000-01-01T00:00:00.000Z", token=tok)
    assert status == 200 and none == []
    for bad in ["from=yesterday", "to=2026-13-01T00:00:00Z"]:
        assert inst.api.call("GET", "/api/history/R.1?" + bad, token=tok)[0] == 400
    assert inst.api.call("GET", "/api/history/R", token=tok)[0] == 400


def test_program_lines_and_their_state(inst):
    z = inst.z
    tok = inst.tokens["view"]
    status, _, prog = inst.api.call("GET", "/api/program", token=tok)
    assert status == 200 and prog["running"] is False
    z.cmd("proc file=zolma.cvp run")
    end = time.time() + 30
    while time.time() < end:
        _, _, prog = inst.api.call("GET", "/api/program", token=tok)
        if prog["running"] and prog["lines"] and prog["lines"][0]["runs"] > 0:
            break
        time.sleep(0.2)
    first, second = prog["lines"][0], prog["lines"][1]
    assert first["n"] == 1 and "P.0 P.0 + 1" in first["text"]
    assert first["enabled"] and first["cond"] and first["last"] is not None
    assert second["runs"] == 0 and second["last"] is None and second["cond"] is False
    z.cmd("proc end")


def test_command_lines_run_like_at_the_console(inst):
    status, _, body = inst.api.call("POST", "/api/command", {"line": "dimwrite T.2 31"}, token=inst.tokens["admin"])
    assert status == 200
    status, _, body = inst.api.call("POST", "/api/command", {"line": "dimread T.2"}, token=inst.tokens["admin"])
    # The line's own output, without the console's banner and status line.
    assert status == 200 and body["output"] == ["31"], body
    # A secret prompt has nobody to ask: refused, nothing is waited for.
    status, _, body = inst.api.call("POST", "/api/command", {"line": "web user=x1 pwd=_ASK_ role=view"},
                                    token=inst.tokens["admin"])
    assert status == 200 and "x1" not in inst.z.cmd("info web").split("users:")[1].split("\n")[0]
    for bad in [{"line": "a\nb"}, {"nothing": 1}, {"line": "x" * 5000}]:
        assert inst.api.call("POST", "/api/command", bad, token=inst.tokens["admin"])[0] == 400


def test_allow_limits_the_command_words():
    i = Install(web_args="allow=dimread/eval")
    try:
        tok = i.tokens["admin"]
        status, _, body = i.api.call("POST", "/api/command", {"line": "DimRead T.0"}, token=tok)
        assert status == 200, body
        for line in ["dimwrite T.0 5", "dimdel n=T", "web off", "os ls"]:
            status, _, body = i.api.call("POST", "/api/command", {"line": line}, token=tok)
            assert status == 403 and "not allowed" in body["error"], (line, body)
        assert "T:I32" in i.z.cmd("info dim")
        # A new list is in force at once; no words let every command run.
        assert "...WEB: the API may run only DIMWRITE" in i.z.cmd("web allow=dimwrite")
        assert i.api.call("POST", "/api/command", {"line": "dimwrite T.0 5"}, token=tok)[0] == 200
        assert i.api.call("POST", "/api/command", {"line": "dimread T.0"}, token=tok)[0] == 403
        assert "...WEB: every command may run" in i.z.cmd("web allow=")
        status, _, body = i.api.call("POST", "/api/command", {"line": "dimread T.0"}, token=tok)
        assert status == 200 and body["output"] == ["5"], body
    finally:
        i.close()


def test_failed_logins_are_braked_per_address():
    i = Install()
    try:
        for _ in range(5):
            assert i.api.call("POST", "/api/login", {"user": "adm", "password": "guess"})[0] == 401
        status, headers, _ = i.api.call("POST", "/api/login", {"user": "adm", "password": PASSWORDS["adm"]})
        assert status == 429 and int(headers["Retry-After"]) >= 1
        # Tokens are not logins: scripts go on.
        assert i.api.call("GET", "/api/dims", token=i.tokens["view"])[0] == 200
    finally:
        i.close()


def test_a_client_that_never_reads_does_not_stop_the_program(inst):
    tok = inst.tokens["view"]
    stuck = []
    for _ in range(3):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", inst.port))
        s.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n" % tok).encode())
        stuck.append(s)
    try:
        big = "x" * 3000
        c = inst.api.conn()
        end = time.time() + 120
        dropped = False
        n = 0
        while time.time() < end and not dropped:
            for _ in range(200):
                n += 1
                c.request("PUT", "/api/dims/S/%d" % (n % 100), body=json.dumps({"value": big + str(n)}),
                          headers={"Authorization": "Bearer " + inst.tokens["operate"],
                                   "Content-Type": "application/json"})
                r = c.getresponse()
                r.read()
                assert r.status == 200
            info = inst.z.cmd("info web")
            m = re.search(r"dropped \(not reading or gone\): (\d+)", info)
            dropped = m and int(m.group(1)) >= 3
        c.close()
        assert dropped, info
        # The program and the server go on.
        assert "4711" not in inst.z.cmd("dimread T.3")
        inst.z.cmd("dimwrite T.3 4711")
        assert "4711" in inst.z.cmd("dimread T.3")
        assert inst.api.call("GET", "/api/dims/T", token=tok)[2]["values"][3] == 4711
    finally:
        for s in stuck:
            s.close()


def test_nothing_secret_is_shown_or_stored_in_the_clear(inst):
    z = inst.z
    info = z.cmd("info web") + z.cmd("web list") + z.cmd("info dim")
    cookie, csrf, _ = inst.api.login("adm")
    status, _, body = inst.api.call("POST", "/api/command", {"line": "info web"}, cookie=cookie,
                                    headers={"X-CSRF-Token": csrf})
    assert status == 200
    info += "\n".join(body["output"])
    path = os.path.join(z.dir, "zolma.web.auth")
    assert stat.S_IMODE(os.lstat(path).st_mode) == 0o600
    with open(path) as f:
        stored = f.read()
    transcript = inst.transcript.getvalue()
    for secret in list(PASSWORDS.values()):
        assert secret not in transcript and secret not in stored and secret not in info
    for token in inst.tokens.values():
        assert token not in stored and token not in info
        # The transcript shows each token once: where it was made.
        assert transcript.count(token) == 1
    assert cookie.split("=")[1] not in transcript + info + stored


def test_the_auth_file_is_never_written_through_a_symlink(tmp_path):
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        target = tmp_path / "elsewhere"
        target.write_text("untouched\n")
        os.symlink(str(target), os.path.join(z.dir, "zolma.web.auth"))
        out = z.cmd("web user=me pwd=long-enough-1 role=admin")
        assert "not saved" in out or "not read" in out, out
        assert target.read_text() == "untouched\n"
    finally:
        z.close()


# (WEB parameters, text expected in the answer)
COMMAND_CASES = [
    ("port=0", 'WEB err.1: parameter "PORT=0" not valid.'),
    ("port=70000", "not valid"),
    ("user=me pwd=short role=admin", "at least 8 characters"),
    ("user=me pwd=long-enough-1 role=boss", "not valid"),
    ("user=bad/name pwd=long-enough-1 role=view", "not valid"),
    ("token new name=t1", "ROLE= needed"),
    ("token off name=nope", "not revoked"),
    ("user=nope off", "not removed"),
    ("port=1 cert=x.pem", "CERT= and KEY= go together"),
    ("", "nothing to do"),
    ("off", "not running"),
]


@pytest.mark.parametrize("params,expected", COMMAND_CASES)
def test_web_command_refusals(params, expected):
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        out = z.cmd("web " + params)
        assert expected in out, out
        assert "long-enough-1" not in out.split("\n", 1)[1]
    finally:
        z.close()


def test_another_address_without_tls_is_warned_about():
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        port = free_tcp_port()
        out = z.cmd("web port=%d bind=0.0.0.0" % port)
        assert "...WEB warning: serving on 0.0.0.0 without CERT=/KEY=" in out, out
        out = z.cmd("web port=%d off" % port)
        assert "...WEB: stopped" in out
        out = z.cmd("web port=%d" % port)
        assert "warning" not in out and "...WEB: serving http://127.0.0.1:%d/" % port in out
    finally:
        z.close()


def make_test_ca(d):
    """A CA and a server certificate for 127.0.0.1 signed by it."""
    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=d, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=zolma test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return os.path.join(d, "ca.pem"), os.path.join(d, "server.pem"), os.path.join(d, "server.key")


def test_tls_with_a_test_ca(tmp_path):
    ca, cert, key = make_test_ca(str(tmp_path))
    context = ssl.create_default_context(cafile=ca)
    i = Install(web_args="cert=%s key=%s" % (cert, key), tls_context=context)
    try:
        status, _, dims = i.api.call("GET", "/api/dims", token=i.tokens["view"])
        assert status == 200 and dims
        _, _, set_cookie = i.api.login("adm")
        assert "Secure" in [a.strip() for a in set_cookie.split(";")]
        s = EventStream(i.api, i.tokens["view"])
        try:
            i.z.cmd("dimwrite T.0 99")
            s.wait_for(lambda k, d: k == "value" and d == {"dim": "T", "index": 0, "value": 99})
        finally:
            s.close()
        # Plain HTTP to the TLS port gets no answer of the API.
        plain = Api(i.port)
        with pytest.raises((http.client.HTTPException, OSError)):
            status = plain.call("GET", "/api/dims", token=i.tokens["view"])[0]
            assert status != 200
            raise OSError("answered")
        # A client that does not trust the test CA refuses the server.
        with pytest.raises(ssl.SSLError):
            Api(i.port, ssl.create_default_context()).call("GET", "/api/dims")
        assert "https://127.0.0.1:%d/" % i.port in i.z.cmd("info web")
    finally:
        i.close()


def test_a_bad_certificate_is_refused():
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        z.write("bad.pem", "not a certificate\n")
        out = z.cmd("web port=%d cert=bad.pem key=bad.pem" % free_tcp_port())
        assert "...WEB: not started: certificate bad.pem or key bad.pem not usable" in out, out
        assert "WEB: off" in z.cmd("info web")
    finally:
        z.close()


def test_the_program_ends_in_order_with_clients_connected():
    import pexpect
    i = Install()
    s = EventStream(i.api, i.tokens["view"])
    idle = i.api.conn()
    idle.request("GET", "/api/dims", headers={"Authorization": "Bearer " + i.tokens["view"]})
    idle.getresponse().read()  # kept alive, idle
    try:
        out = i.z.cmd("web off")
        assert "...WEB: stopped" in out
        assert list(s.events()) == []  # the stream has ended
        assert "...WEB: serving" in i.z.cmd("web port=%d" % i.port)
        s = EventStream(i.api, i.tokens["view"])
        i.z.proc.send("quit fl=e\r")
        i.z.proc.expect(pexpect.EOF, timeout=TIMEOUT)
        i.z.proc.wait()
        assert i.z.proc.exitstatus == 0, i.z.proc.before
    finally:
        s.close()
        idle.close()
        i.close()


def wait_streams_gone(inst):
    """A stream its client closed ends at the server's next write to it
    (an event or the keep-alive comment, at most 15 s on)."""
    end = time.time() + 60
    while "event streams: 0 " not in inst.z.cmd("info web"):
        assert time.time() < end
        time.sleep(0.2)


def test_event_streams_are_bounded_and_the_api_still_answers(inst):
    tok = inst.tokens["view"]
    wait_streams_gone(inst)
    streams = []
    try:
        for _ in range(150):
            streams.append(EventStream(inst.api, tok))
        status, _, body = inst.api.call("GET", "/api/events", token=tok)
        assert status == 503 and "too many" in body["error"]
        assert inst.api.call("GET", "/api/dims", token=tok)[0] == 200
    finally:
        for s in streams:
            s.close()
    # A closed stream's place is free again.
    wait_streams_gone(inst)
    EventStream(inst.api, tok).close()
