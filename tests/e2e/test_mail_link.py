"""E-mail links against real mail servers on loopback: Postfix (SMTP with
STARTTLS and with implicit TLS) and Dovecot (IMAP and POP3, both TLS forms),
started once for this module by the project's own script on free ports in a
temporary directory and stopped by process id afterwards.

The mails are checked with Python's own smtplib, imaplib and email parser:
an independent end of every protocol the program speaks."""
import email
import email.policy
import email.utils
import imaplib
import os
import re
import shutil
import smtplib
import ssl
import subprocess
import tempfile
import time

import pytest

from zolma_harness import Zolma, wait_listing, wait_value

SOURCE_DIR = os.environ.get("ZOLMA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
SCRIPTS = os.path.join(SOURCE_DIR, "scripts", "mail-testbed")
USERS = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy", "mallory", "oscar",
         "peggy", "trent", "victor", "walter", "sybil", "rupert", "xavier"]
PASSWORD = "pw-%s-7"
PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"
EVERY = 2  # seconds between server sessions in these tests


class MailServers:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zmtb")
        os.chmod(self.root, 0o755)  # the mail users must traverse it
        self.dir = os.path.join(self.root, "tb")
        self.env = dict(os.environ, MAIL_TB_DIR=self.dir,
                        MAIL_TB_EXTRA_USERS=" ".join("%s:%s" % (u, PASSWORD % u) for u in USERS))
        self.ports = None
        self.start()

    def start(self):
        env = dict(self.env)
        if self.ports:
            env["MAIL_TB_PORTS"] = self.ports
        r = subprocess.run(["bash", os.path.join(SCRIPTS, "start.sh"), "--no-install"], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stdout + r.stderr
        self.vars = {}
        with open(os.path.join(self.dir, "testbed.env")) as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                self.vars[k] = v
        v = self.vars
        self.ports = " ".join(v["MAIL_TB_%s_PORT" % p] for p in ("SMTP", "SMTPS", "IMAP", "IMAPS", "POP3", "POP3S"))
        self.ca = v["MAIL_TB_CA_FILE"]

    def stop(self):
        subprocess.run(["bash", os.path.join(SCRIPTS, "stop.sh")], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300)

    def port(self, name):
        return int(self.vars["MAIL_TB_%s_PORT" % name])

    def ssl_context(self):
        return ssl.create_default_context(cafile=self.ca)

    # --- the test's own mail client ---

    def put_mail(self, to, sender, subject, body):
        """Delivers a mail through Postfix (implicit TLS) as user dave."""
        msg = email.message.EmailMessage()
        msg["From"] = sender
        msg["To"] = to
        msg["Subject"] = subject
        msg.set_content(body)
        with smtplib.SMTP_SSL("127.0.0.1", self.port("SMTPS"), context=self.ssl_context(), timeout=20) as s:
            s.login("dave", PASSWORD % "dave")
            s.send_message(msg, from_addr="dave@localhost", to_addrs=[to])

    def raw_mailbox(self, user):
        """The mails in user's INBOX as the server keeps them (bytes)."""
        with imaplib.IMAP4_SSL("127.0.0.1", self.port("IMAPS"), ssl_context=self.ssl_context(), timeout=20) as m:
            m.login(user, PASSWORD % user)
            m.select("INBOX", readonly=True)
            typ, data = m.search(None, "ALL")
            return [m.fetch(num, "(BODY.PEEK[])")[1][0][1] for num in data[0].split()]

    def mailbox(self, user):
        """The mails in user's INBOX (read without changing flags), parsed."""
        with imaplib.IMAP4_SSL("127.0.0.1", self.port("IMAPS"), ssl_context=self.ssl_context(), timeout=20) as m:
            m.login(user, PASSWORD % user)
            m.select("INBOX", readonly=True)
            typ, data = m.search(None, "ALL")
            out = []
            for num in data[0].split():
                typ, parts = m.fetch(num, "(BODY.PEEK[])")
                out.append(email.message_from_bytes(parts[0][1]))
            return out

    def wait_mailbox(self, user, count, seconds=30):
        end = time.time() + seconds
        box = []
        while time.time() < end:
            box = self.mailbox(user)
            if len(box) == count:
                return box
            time.sleep(0.2)
        raise AssertionError("%s has %d mails, expected %d" % (user, len(box), count))

    def log(self, name):
        with open(self.vars["MAIL_TB_%s_LOG" % name], errors="replace") as f:
            return f.read()


@pytest.fixture(scope="module")
def tb():
    if os.geteuid() != 0:
        pytest.skip("the mail servers start as root")
    t = MailServers()
    try:
        yield t
        t.stop()
        # Nothing of ours may survive: both masters (and their children) are gone.
        for key in ("MAIL_TB_DOVECOT_PID", "MAIL_TB_POSTFIX_PID"):
            assert not os.path.exists("/proc/%s/cmdline" % t.vars[key]) or \
                t.dir not in open("/proc/%s/cmdline" % t.vars[key]).read()
    finally:
        shutil.rmtree(t.root, ignore_errors=True)


def words(tb, kind, user, tls, extra="", ca=True):
    """The option words of one e-mail side for `user` on the test servers."""
    if kind == "SMTP":
        port = tb.port("SMTPS" if tls == "tls" else "SMTP")
    elif kind == "IMAP":
        port = tb.port("IMAPS" if tls == "tls" else "IMAP")
    else:
        port = tb.port("POP3S" if tls == "tls" else "POP3")
    w = "%s SERVER=127.0.0.1 PORT=%d USER=%s PWD=%s EVERY=%d %s" % (
        kind, port, user, PASSWORD % user, EVERY, "TLS_SSL=Y" if tls == "tls" else "STARTTLS=Y")
    if ca:
        w += " CAFILE=" + tb.ca
    return w + " " + extra


def installation(rx=None, tx=None):
    link = ""
    if rx:
        link += " rx " + rx
    if tx:
        link += " tx " + tx
    ini = ("\\\\\\dimnew n=L t=STR s=4\n"
           "\\\\\\dimnew n=V t=I32 s=4\n"
           "\\\\\\com dim=L conn on" + link + "\n"
           "\\\\\\proc file=zolma.cvp run\n")
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z






@pytest.mark.parametrize("tls", ["tls", "starttls"])
def test_two_installations_exchange_commands(tb, tls):
    # A reads alice's box over IMAP and writes to bob; B reads bob's box over POP3.
    a = installation(rx=words(tb, "IMAP", "alice", tls, "FROM=bob@localhost SUBJ=zolma"),
                     tx=words(tb, "SMTP", "alice", tls, "FROM=alice@localhost TO=bob@localhost SUBJ=zolma"))
    b = installation(rx=words(tb, "POP3", "bob", tls, "FROM=alice@localhost SUBJ=zolma"),
                     tx=words(tb, "SMTP", "bob", tls, "FROM=bob@localhost TO=alice@localhost SUBJ=zolma"))
    try:
        a.cmd("send L put V.0 42")
        wait_value(b, "V.0", "42")
        b.cmd("send L put V.1 7")
        wait_value(a, "V.1", "7")
        # Both boxes are empty again: the executed mails were deleted.
        tb.wait_mailbox("alice", 0)
        tb.wait_mailbox("bob", 0)
        listing = a.cmd("dimnew list=L") + b.cmd("dimnew list=L")
        assert "ERROR" not in listing
        assert "pw-" not in listing and "PWD=" not in listing
    finally:
        a.close()
        b.close()
    # Every login of the two users went over TLS, also on the STARTTLS ports
    # (the server would have accepted a plain login from loopback).
    logins = [l for l in tb.log("DOVECOT").splitlines()
              if "Login: user=<alice>" in l or "Login: user=<bob>" in l]
    assert logins
    assert all(re.search(r"\bTLS\b", l) for l in logins), logins


def test_batch_is_one_session_with_subject_and_recipient_words(tb):
    connects = re.compile(r"smtpd\[\d+\]: connect from")
    connects_before = len(connects.findall(tb.log("POSTFIX")))
    a = installation(tx=words(tb, "SMTP", "carol", "tls", "FROM=Carol_Z<carol@localhost> TO=erin@localhost SUBJ=zolma")
                     .replace("EVERY=%d" % EVERY, "EVERY=6"))
    try:
        for line in ("put V.0 1", "put V.1 2", "SUBJ=other TO=frank@localhost/grace@localhost put V.2 3"):
            a.cmd("send L " + line)
        erin = tb.wait_mailbox("erin", 2)
        frank = tb.wait_mailbox("frank", 1)
        grace = tb.wait_mailbox("grace", 1)
    finally:
        a.close()
    bodies = sorted(m.get_payload().strip() for m in erin)
    assert bodies == ["put V.0 1", "put V.1 2"]
    for m in erin:
        assert m["Subject"] == "zolma"
        assert m["From"] == "Carol_Z<carol@localhost>"
        assert m["To"] == "erin@localhost"
        assert email.utils.parsedate_to_datetime(m["Date"]).tzinfo is not None
        assert m["Return-Path"] == "<carol@localhost>"
    for m in frank + grace:
        assert m["Subject"] == "other"
        assert m["To"] == "frank@localhost,grace@localhost"
        assert m.get_payload().strip() == "put V.2 3"
    # All three went out in one SMTP connection.
    assert len(connects.findall(tb.log("POSTFIX"))) - connects_before == 1


@pytest.mark.parametrize("kind", ["IMAP", "POP3"])
def test_clean_deletes_what_is_not_accepted(tb, kind):
    user = "heidi" if kind == "IMAP" else "ivan"
    box = user + "@localhost"
    tb.put_mail(box, "stranger@example.com", "zolma", "put V.0 66")
    tb.put_mail(box, "bob@localhost", "another subject", "put V.1 77")
    tb.put_mail(box, "Bob Example <bob@localhost>", "zolma", "put V.2 5\r\n\r\nput V.3 6")
    tb.wait_mailbox(user, 3)
    z = installation(rx=words(tb, kind, user, "tls", "FROM=bob@localhost SUBJ=zolma CLEAN=Y"))
    try:
        wait_value(z, "V.3", "6")
        wait_value(z, "V.2", "5")
        left = tb.wait_mailbox(user, 1 if kind == "IMAP" else 0)
        out = z.cmd("read V.0")
        assert "66" not in out.split()
        assert "77" not in z.cmd("read V.1").split()
    finally:
        z.close()
    if kind == "IMAP":
        # The other subject stays; the unknown sender's mail is gone.
        assert left[0]["Subject"] == "another subject"


def test_pop3_without_clean_takes_any_subject_and_leaves_strangers(tb):
    tb.put_mail("judy@localhost", "bob@localhost", "anything at all", "put V.1 12")
    tb.put_mail("judy@localhost", "stranger@example.com", "zolma", "put V.0 99")
    tb.wait_mailbox("judy", 2)
    z = installation(rx=words(tb, "POP3", "judy", "starttls", "FROM=bob@localhost SUBJ=zolma"))
    try:
        wait_value(z, "V.1", "12")
        left = tb.wait_mailbox("judy", 1)
        assert left[0]["From"] == "stranger@example.com"
        assert "99" not in z.cmd("read V.0").split()
    finally:
        z.close()


KEY = "Kx7-secret"


@pytest.mark.parametrize("tx_enc,rx_enc", [
    ("ENC=_CRYP KEY=%s KMOD=AES_SHA256 _ZIP=Y" % KEY, "ENC=CRYP KEY=%s KMOD=AES_SHA256 ZIP=Y" % KEY),
    ("ENC=_CRYP KEY=%s KMOD=_10_2 _ZIP=Y" % KEY, "ENC=CRYP KEY=%s KMOD=_10_2 ZIP=Y" % KEY),
    ("ENC=_B64", "ENC=B64"),
])
def test_encoded_round_trip(tb, tx_enc, rx_enc):
    a = installation(tx=words(tb, "SMTP", "oscar", "tls", "FROM=oscar@localhost TO=mallory@localhost SUBJ=zolma " + tx_enc))
    try:
        a.cmd("send L put V.2 314")
        box = tb.wait_mailbox("mallory", 1)
    finally:
        a.close()
    body = box[0].get_payload()
    assert "314" not in body and KEY not in body
    b = installation(rx=words(tb, "IMAP", "mallory", "tls", "FROM=oscar@localhost SUBJ=zolma " + rx_enc))
    try:
        wait_value(b, "V.2", "314")
        tb.wait_mailbox("mallory", 0)
    finally:
        b.close()


def test_wrong_password_and_untrusted_certificate(tb):
    bad = words(tb, "IMAP", "alice", "tls", "FROM=bob@localhost SUBJ=zolma").replace(PASSWORD % "alice", "Wr0ngPass")
    z = installation(rx=bad)
    try:
        out = wait_listing(z, "ERROR: login KO")
        assert "Wr0ngPass" not in out
    finally:
        z.close()
    # No CAFILE: the test servers' own certificate is not trusted.
    z = installation(tx=words(tb, "SMTP", "alice", "starttls", "FROM=alice@localhost TO=bob@localhost", ca=False))
    try:
        z.cmd("send L put V.0 1")
        out = wait_listing(z, "ERROR: login KO")
        assert "certificate" in out
    finally:
        z.close()


def test_password_asked_at_the_prompt(tb):
    tb.put_mail("alice@localhost", "bob@localhost", "zolma", "put V.3 21")
    z = installation()
    try:
        rx = words(tb, "POP3", "alice", "starttls", "FROM=bob@localhost").replace(
            "PWD=%s" % (PASSWORD % "alice"), "PWD=_ASK_")
        z.proc.send("com dim=L rx %s\r" % rx)
        z.proc.expect_exact("...insert L RX PWD: ")
        z.proc.send(PASSWORD % "alice" + "\r")
        out = z.wait_prompt()
        z.cmd("com dim=L rxconn rxon")
        wait_value(z, "V.3", "21")
        out += z.cmd("dimnew list=L")
        assert PASSWORD % "alice" not in out and "PWD=" not in out
    finally:
        z.close()


def test_mime_form_of_long_lines_8bit_text_and_subjects(tb):
    # The subject comes from zolma.ini (Latin-1 bytes); the body comes from
    # a macro file holding UTF-8; one command line is far beyond the 998
    # characters of a mail line.
    utf8 = "put S.0 'Gr\u00fc\u00dfe \u20ac'"
    long_line = "put V.0 " + "+".join(["1"] * 600)
    a = installation(tx=words(tb, "SMTP", "peggy", "tls", "FROM=peggy@localhost TO=trent@localhost SUBJ=Gr\u00fc\u00dfe"))
    try:
        a.write("utf8.mac", "utf-8 line\n\\\\\\send L " + utf8.encode("utf-8").decode("latin-1") + "\n")
        a.cmd("macro file=utf8.mac")
        a.cmd("send L " + long_line)
        tb.wait_mailbox("trent", 2)
        raws = tb.raw_mailbox("trent")
    finally:
        a.close()
    bodies = []
    for raw in raws:
        assert max(len(l) for l in raw.split(b"\r\n")) <= 998
        m = email.message_from_bytes(raw, policy=email.policy.default)
        assert m["MIME-Version"] == "1.0"
        assert m["Subject"] == "Gr\u00fc\u00dfe"
        bodies.append(m.get_content().rstrip("\r\n"))
    assert sorted(bodies) == sorted([utf8, long_line])
    # Read by another installation, the long line runs whole.
    b = installation(rx=words(tb, "POP3", "trent", "tls", "FROM=peggy@localhost SUBJ=zolma"))
    try:
        b.cmd("dimnew n=S t=STR s=2")
        wait_value(b, "V.0", "600")
        tb.wait_mailbox("trent", 0)
    finally:
        b.close()


@pytest.mark.parametrize("kind", ["IMAP", "POP3"])
def test_mail_stays_on_the_server_until_its_lines_ran(tb, kind):
    user = "victor" if kind == "IMAP" else "sybil"
    tb.put_mail(user + "@localhost", "bob@localhost", "zolma", "put V.0 42")
    tb.wait_mailbox(user, 1)
    ini = ("\\\\\\dimnew n=L t=STR s=4\n"
           "\\\\\\dimnew n=V t=I32 s=4\n"
           "\\\\\\com dim=L conn on rx " + words(tb, kind, user, "tls", "FROM=bob@localhost SUBJ=zolma") + "\n")
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    try:
        # Several poll times pass with no process to run the lines: the mail
        # is neither taken nor deleted.
        time.sleep(3 * EVERY + 2)
        assert len(tb.mailbox(user)) == 1
        z.cmd("proc file=zolma.cvp run")
        wait_value(z, "V.0", "42")
        tb.wait_mailbox(user, 0)
    finally:
        z.close()


def test_plain_port_where_login_needs_tls_keeps_the_batch(tb):
    # The plain SMTP port offers AUTH only after STARTTLS; no TLS option given.
    tx = ("SMTP SERVER=127.0.0.1 PORT=%d USER=walter PWD=%s EVERY=%d FROM=walter@localhost TO=rupert@localhost "
          "SUBJ=zolma" % (tb.port("SMTP"), PASSWORD % "walter", EVERY))
    z = installation(tx=tx)
    try:
        z.cmd("send L put V.0 1")
        out = wait_listing(z, "kept for the next session")
        assert "ERROR: login KO" in out
        assert "STARTTLS=Y" in out
        # The next session keeps it again: nothing was dropped.
        end = time.time() + 30
        while time.time() < end and out.count("kept for the next session") < 2:
            time.sleep(0.5)
            out = z.cmd("dimnew list=L")
        assert out.count("1 message(s) kept for the next session") >= 2, out
        assert PASSWORD % "walter" not in out
    finally:
        z.close()
    assert tb.mailbox("rupert") == []


def test_a_burst_of_sends_goes_out_whole_in_batches(tb):
    """150 SENDs in one macro: the SMTP side holds them all and its batches
    take everything queued (100 mails at most per session)."""
    a = installation(tx=words(tb, "SMTP", "carol", "tls", "FROM=carol@localhost TO=xavier@localhost SUBJ=zolma"))
    try:
        count = 150
        a.write("burst.txt", "burst\n" + "".join("\\\\\\send L put V.0 %d\n" % i for i in range(count)))
        out = a.cmd("macro file=burst.txt")
        assert out.count("...commad sent to DIM L") == count, out[-1000:]
        box = tb.wait_mailbox("xavier", count, seconds=180)
        assert sorted(m.get_payload().strip() for m in box) == sorted("put V.0 %d" % i for i in range(count))
    finally:
        a.close()


def test_batch_kept_while_the_server_is_down(tb):
    """Runs last: it stops the servers and starts them again on the same ports."""
    z = installation(tx=words(tb, "SMTP", "grace", "tls", "FROM=grace@localhost TO=oscar@localhost SUBJ=zolma"))
    try:
        tb.stop()
        z.cmd("send L put V.0 1")
        z.cmd("send L put V.1 2")
        wait_listing(z, "kept for the next session")
        tb.start()
        box = tb.wait_mailbox("oscar", 2, seconds=60)
        assert sorted(m.get_payload().strip() for m in box) == ["put V.0 1", "put V.1 2"]
        out = z.cmd("dimnew list=L")
        assert "ERROR: login KO" in out
    finally:
        z.close()
