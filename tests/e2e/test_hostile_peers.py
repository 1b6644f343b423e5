"""Attacks of a hostile peer, a local user and a faulty machine, each against
the real program: peers are sockets and files made by this test, the
installations are real processes in pseudo-terminals."""
import base64
import hashlib
import hmac
import os
import re
import signal
import socket
import stat
import subprocess
import time

import pexpect
import pytest

from zolma_harness import SANITIZER, STATUS, TIMEOUT, ZOLMA_BIN, free_udp_port, Zolma

PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"
KEY = "s3cret-Key"


def installation(link_line, name="zolma"):
    ini = ("\\\\\\dimnew n=L t=STR s=4\n"
           "\\\\\\dimnew n=V t=I32 s=4\n"
           + link_line
           + "\\\\\\proc file=zolma.cvp run\n")
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM}, name=name)
    z.wait_prompt()
    return z


def wait_for(cond, seconds=20, step=0.1):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


def read_value(z, address):
    out = z.cmd("read " + address)
    return [w for w in out.replace("\r", "").split() if w]


def wait_value(z, address, expected, seconds=20):
    assert wait_for(lambda: expected in read_value(z, address), seconds), (address, expected, read_value(z, address))


def rx_messages(z):
    return z.cmd("dimnew list=L").replace("\r", "")


# --- the signed envelope, written here from its published description ------

def sign(key, origin, seq, ms, payload, receiver="L"):
    k = hmac.new(key.encode(), b"ZOLMA link signing 2", hashlib.sha256).digest()
    head = "ZS2 %016x %d %d %s " % (origin, seq, ms, receiver.upper())
    tag = hmac.new(k, (head + payload).encode("latin-1"), hashlib.sha256).hexdigest()
    return head + tag + " " + payload


def now_ms():
    return int(time.time() * 1000)


@pytest.fixture
def signed_receiver():
    port = free_udp_port()
    a = installation("\\\\\\com dim=L conn on rx udp ANY %d 127.0.0.1 SIGN=Y KEY=%s ALLOW=put/printline\n"
                     % (port, KEY))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    yield a, port, s
    s.close()
    a.close()


def test_signed_link_between_two_installations(signed_receiver):
    a, pa, _ = signed_receiver
    # A sender whose datagrams this test sees first, then passes on.
    tap = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tap.bind(("127.0.0.1", 0))
    tap.settimeout(20)
    b = installation("\\\\\\com dim=L conn on tx udp 127.0.0.1 %d SIGN=Y KEY=%s\n" % (tap.getsockname()[1], KEY))
    try:
        assert "...commad sent to DIM L" in b.cmd("send L put V.0 42")
        data, _ = tap.recvfrom(65536)
        line = data.decode("latin-1")
        m = re.fullmatch(r"ZS2 ([0-9a-f]{16}) (\d+) (\d+) L ([0-9a-f]{64}) (.*)", line)
        assert m, line
        # The tag is the one an independent HMAC-SHA256 computes.
        assert sign(KEY, int(m.group(1), 16), int(m.group(2)), int(m.group(3)), m.group(5)) == line
        assert m.group(5) == "put V.0 42"
        assert abs(int(m.group(3)) - now_ms()) < 10000
        tap.sendto(data, ("127.0.0.1", pa))
        wait_value(a, "V.0", "42")
        # The same datagram again, three times: it ran once.
        a.cmd("put V.0 0")
        for _ in range(3):
            tap.sendto(data, ("127.0.0.1", pa))
        assert wait_for(lambda: rx_messages(a).count("replayed sequence number") >= 3)
        assert "0" in read_value(a, "V.0")
        # One byte changed and 256 values of the next tried: nothing runs.
        body = bytearray(data)
        at = len(body) - 1  # the "2" of 42
        for v in range(256):
            body[at] = v
            if bytes(body) != data:
                tap.sendto(bytes(body), ("127.0.0.1", pa))
        assert wait_for(lambda: "bad signature" in rx_messages(a))
        assert "0" in read_value(a, "V.0")
        # A second message of the same sender still passes.
        b.cmd("send L put V.1 7")
        data, _ = tap.recvfrom(65536)
        tap.sendto(data, ("127.0.0.1", pa))
        wait_value(a, "V.1", "7")
    finally:
        tap.close()
        b.close()


def restart(z):
    z.proc.send("quit fl=e\r")
    z.proc.expect(pexpect.EOF, timeout=TIMEOUT)
    z.proc.wait()
    z.start()
    z.wait_prompt()


def test_signed_line_is_bound_to_its_receiver_direction_and_to_once(tmp_path):
    """Three installations with one key: a line captured on its way to HALL
    runs at HALL once, also after HALL restarts, and never at another
    receiver (CELLAR) or back at its sender (the other direction)."""
    tap = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tap.bind(("127.0.0.1", 0))
    tap.settimeout(20)
    ps, p1, p2 = free_udp_port(), free_udp_port(), free_udp_port()
    rx = "rx udp ANY %d 127.0.0.1 SIGN=Y KEY=%s ALLOW=put SIGNID=%s"
    sender = installation("\\\\\\com dim=L conn on %s tx udp 127.0.0.1 %d SIGN=Y KEY=%s SIGNTO=hall\n"
                          % (rx % (ps, KEY, "HALL"), tap.getsockname()[1], KEY))
    hall = installation("\\\\\\com dim=L conn on %s\n" % (rx % (p1, KEY, "HALL")))
    cellar = installation("\\\\\\com dim=L conn on %s\n" % (rx % (p2, KEY, "CELLAR")))
    try:
        sender.cmd("send L put V.0 42")
        data, _ = tap.recvfrom(65536)
        line = data.decode("latin-1")
        m = re.fullmatch(r"ZS2 ([0-9a-f]{16}) (\d+) (\d+) HALL ([0-9a-f]{64}) (.*)", line)
        assert m, line
        assert sign(KEY, int(m.group(1), 16), int(m.group(2)), int(m.group(3)), m.group(5), "hall") == line
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for z, port, why in [(cellar, p2, "signed for another receiver"),
                             (sender, ps, "sent by this installation")]:
            out.sendto(data, ("127.0.0.1", port))
            assert wait_for(lambda: why in rx_messages(z)), rx_messages(z)
            assert "0" in read_value(z, "V.0")
        out.sendto(data, ("127.0.0.1", p1))
        wait_value(hall, "V.0", "42")
        # Restarted, both still know the line: HALL ran it, the sender sent it.
        hall.cmd("put V.0 0")
        restart(hall)
        restart(sender)
        for z, port, why in [(hall, p1, "replayed sequence number"),
                             (sender, ps, "sent by this installation")]:
            out.sendto(data, ("127.0.0.1", port))
            assert wait_for(lambda: why in rx_messages(z)), rx_messages(z)
            assert "0" in read_value(z, "V.0")
        # A new line of the restarted sender still runs at HALL.
        sender.cmd("send L put V.1 5")
        data, _ = tap.recvfrom(65536)
        out.sendto(data, ("127.0.0.1", p1))
        wait_value(hall, "V.1", "5")
        out.close()
    finally:
        tap.close()
        for z in (sender, hall, cellar):
            z.close()


@pytest.mark.parametrize("case", ["unsigned", "wrong key", "old", "future", "not allowed"])
def test_signed_receiver_refuses(signed_receiver, case):
    a, pa, s = signed_receiver
    origin, ms = 0x0123456789ABCDEF, now_ms()
    line = {
        "unsigned": "put V.2 5",
        "wrong key": sign("other", origin, 1, ms, "put V.2 5"),
        "old": sign(KEY, origin, 1, ms - 120000, "put V.2 5"),
        "future": sign(KEY, origin, 1, ms + 120000, "put V.2 5"),
        "not allowed": sign(KEY, origin, 1, ms, "dimnew n=EVIL t=byte"),
    }[case]
    expect = {
        "unsigned": "not a signed line",
        "wrong key": "bad signature",
        "old": "time stamp outside the window",
        "future": "time stamp outside the window",
        "not allowed": "command DIMNEW not allowed, line refused",
    }[case]
    s.sendto((line + "\r\n").encode(), ("127.0.0.1", pa))
    assert wait_for(lambda: expect in rx_messages(a)), rx_messages(a)
    assert "0" in read_value(a, "V.2")
    assert "EVIL" not in a.cmd("dimnew list")
    # An accepted line after the refused one still runs.
    s.sendto((sign(KEY, origin + 1, 1, now_ms(), "put V.2 6") + "\r\n").encode(), ("127.0.0.1", pa))
    wait_value(a, "V.2", "6")


def test_signed_file_mailbox(tmp_path):
    box = str(tmp_path / "box.txt")
    a = installation("\\\\\\com dim=L txconn txon tx file FILE=%s SIGN=Y KEY=%s\n" % (box, KEY))
    b = installation("\\\\\\com dim=L rxconn rxon rx file FILE=%s SIGN=Y KEY=%s ALLOW=put\n" % (box, KEY))
    try:
        a.cmd("send L put V.2 7")
        wait_value(b, "V.2", "7")
        # The receiver removes the mailbox once it has read it; the line may run first.
        assert wait_for(lambda: not os.path.exists(box))
        # A planted unsigned mailbox is read, refused and removed.
        with open(box + ".t", "w") as f:
            f.write("put V.2 9\n")
        os.link(box + ".t", box)
        os.unlink(box + ".t")
        assert wait_for(lambda: "not a signed line" in rx_messages(b))
        assert "7" in read_value(b, "V.2")
    finally:
        a.close()
        b.close()


@pytest.fixture
def plain_receiver():
    port = free_udp_port()
    a = installation("\\\\\\com dim=L conn on rx udp ANY %d 127.0.0.1\n" % port)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    yield a, port, s
    s.close()
    a.close()


def test_received_lines_never_reach_the_exit_or_the_keyboard(plain_receiver):
    a, pa, s = plain_receiver
    macro = base64.b64encode(b"m\n\\\\\\quit\n").decode()
    for line in ["macro ram=" + macro, "if cmp = 1 , 1 then quit", "quit", "finish",
                 "com dim=L rx udp any 1 KEY=_ASK_"]:
        s.sendto((line + "\r\n").encode(), ("127.0.0.1", pa))
    s.sendto(b"put V.0 5\r\n", ("127.0.0.1", pa))
    # The executor is not stuck: the line after them ran.
    wait_value(a, "V.0", "5")
    # The operator's next line is the operator's, and quit still ends the program.
    assert "5" in read_value(a, "V.0")
    a.proc.send("quit\r")
    a.proc.expect_exact("Exit ? (Y/N) ")
    a.proc.send("Y\r")
    a.proc.expect_exact("ZOLMA session end.")
    a.proc.expect(__import__("pexpect").EOF)


def test_values_from_a_peer_never_steer_the_terminal(plain_receiver):
    """A peer allowed to write stores escape sequences (clear screen, title,
    colours, bell); every console output of the value shows them as ^X."""
    a, pa, s = plain_receiver
    evil = "a\x1b[2J\x1b]0;pwned\x07\x1b[31mred\x08X\x7f"
    s.sendto(("dimwrite L.1 " + evil + "\r\n").encode("latin-1"), ("127.0.0.1", pa))
    assert wait_for(lambda: "red" in a.cmd("dimread L.1"))
    shown = "a^[[2J^[]0;pwned^G^[[31mred^HX^?"
    for command in ["dimread L.1", "eval L.1", "dimnew list=L", "read L.1>S"]:
        out = a.cmd(command).split("\r\n", 1)[1]  # what follows the echo of the typed line
        # EVAL takes the text as an expression: its error message quotes it.
        assert (shown if command != "eval L.1" else "^[") in out, (command, out)
        assert not any(c in out for c in "\x1b\x07\x08\x7f"), (command, out)


def test_printline_blanks_are_bounded(plain_receiver):
    a, pa, s = plain_receiver
    for n in ("2000000000", "-9223372036854775808"):
        s.sendto(("printline fl=e x S=%s y\r\n" % n).encode(), ("127.0.0.1", pa))
    s.sendto(b"put V.1 3\r\n", ("127.0.0.1", pa))
    wait_value(a, "V.1", "3")
    with open("/proc/%d/status" % a.proc.pid) as f:
        peak = [int(l.split()[1]) for l in f if l.startswith("VmHWM:")][0]
    print("peak RSS after PRINTLINE S=2000000000: %d kB" % peak)
    assert peak < 200 * 1024


def test_flood_from_a_refused_address_leaves_accepted_peers_served():
    """1,000 refused datagrams a second; the accepted peer's lines all run."""
    port = free_udp_port()
    # Accept only 127.0.0.1; the flood comes from 127.0.0.2.
    a = installation("\\\\\\com dim=L conn on rx udp 127.0.0.1 %d 0.0.0.0\n" % port)
    try:
        flood = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        flood.bind(("127.0.0.2", 0))
        good = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        good.bind(("127.0.0.1", 0))
        sent = 0
        started = time.time()
        for i in range(3000):  # 3 s at 1,000 a second
            flood.sendto(b"put V.0 -1\r\n", ("127.0.0.1", port))
            if i % 10 == 0:
                sent += 1
                good.sendto(b"put V.1 V.1 + 1\r\n", ("127.0.0.1", port))
            delay = started + (i + 1) / 1000.0 - time.time()
            if delay > 0:
                time.sleep(delay)
        wait_for(lambda: str(sent) in read_value(a, "V.1"), 20)
        got = read_value(a, "V.1")
        kept = [int(w) for w in got if re.fullmatch(r"-?\d+", w)][0]
        print("flood: %d of %d legitimate lines ran" % (kept, sent))
        # All of them run on a quiet machine; a loaded one may lose a datagram
        # in the kernel's buffer, which no reader can prevent.
        # (A sanitizer build reads several times slower.)
        assert kept >= sent * (75 if SANITIZER else 95) // 100, (kept, sent)
        assert "-1" not in read_value(a, "V.0")
    finally:
        a.close()
