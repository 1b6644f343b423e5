"""Link state lines: a link that connects, is lost, comes back, or refuses
what is sent shows one line at the console by itself (nothing typed), a
state that repeats is counted instead of shown again, COM LINKMSG=OFF keeps
a side quiet, and under systemd the line goes to the journal (standard
error with a priority) instead of standard output."""
import os
import re
import socket
import subprocess
import time

from mqtt_broker import USERS, broker  # noqa: F401 (fixture)
from zolma_harness import TIMEOUT, ZOLMA_BIN, free_udp_port, wait_listing, Zolma


def expect_untyped(z, pattern, timeout=60):
    """Waits for `pattern` in what the program prints on its own; nothing
    is typed meanwhile. Returns the text up to and including the match."""
    z.proc.expect(pattern, timeout=timeout)
    return z.proc.before + z.proc.after


def test_mqtt_connected_lost_and_reconnected_show_once_each(broker):
    b = broker
    words = "MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s" % (b.port, USERS["zolma"])
    z = Zolma(ini="\\\\\\dimnew n=L t=STR s=1\n"
                  "\\\\\\com dim=L conn on rx %s TOPIC=ls/cmd tx %s TOPIC=ls/state\n" % (words, words))
    try:
        seen = z.wait_prompt()
        # Both sides connect; the lines come by themselves.
        for side in ("RX", "TX"):
            if "...DIM L %s link: MQTT connected to 127.0.0.1:%d" % (side, b.port) not in seen:
                seen += expect_untyped(z, re.escape("...DIM L %s link: MQTT connected to 127.0.0.1:%d" % (side, b.port)))
        b.stop()
        for side in ("RX", "TX"):
            pattern = r"\.\.\.DIM L %s link: MQTT (connection to \S+ lost|cannot connect)" % side
            if not re.search(pattern, seen):
                seen += expect_untyped(z, pattern)
        b.start()
        for side in ("RX", "TX"):
            text = "...DIM L %s link: MQTT reconnected to 127.0.0.1:%d" % (side, b.port)
            if text not in seen:
                seen += expect_untyped(z, re.escape(text))
        # One line per change: the loss was not repeated while it lasted.
        for side in ("RX", "TX"):
            assert len(re.findall(r"DIM L %s link: MQTT connection to \S+ lost" % side, seen)) <= 1, seen
        z.cmd("printline still typing fine")
    finally:
        z.close()


def refusing_udp_ini(port, extra=""):
    return ("\\\\\\dimnew n=L t=STR s=1\n"
            "\\\\\\com dim=L txconn txon %s tx udp 127.0.0.1 %d\n" % (extra, port))


def test_refused_udp_sends_show_one_line_and_a_count_when_they_go_out_again():
    port = free_udp_port()  # nobody listens: the kernel refuses
    z = Zolma(ini=refusing_udp_ini(port))
    peer = None
    try:
        z.wait_prompt()
        refused = "...DIM L TX link: UDP send to 127.0.0.1:%d refused: " % port
        out = ""
        # A connected UDP socket learns of the refusal on the send after the
        # one that was refused: send until the line shows.
        end = time.time() + 60
        while refused not in out:
            assert time.time() < end, out
            out += z.cmd("send L printline one")
        for _ in range(3):
            out += z.cmd("send L printline again")
        wait_listing(z, "cannot send", dim="L")
        out += z.cmd("printline marker")
        assert out.count(refused) == 1, out
        # Someone listens now: the sends go out again, with the count.
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", port))
        peer.settimeout(1)
        again = re.compile(r"\.\.\.DIM L TX link: UDP sends to 127\.0\.0\.1:%d go out again "
                           r"\(previous state (\d+) times\)" % port)
        end = time.time() + 60
        while not again.search(out):
            assert time.time() < end, out
            out += z.cmd("send L printline back")
        assert int(again.search(out).group(1)) >= 2, out
    finally:
        if peer:
            peer.close()
        z.close()


def test_linkmsg_off_keeps_the_side_quiet():
    port = free_udp_port()
    z = Zolma(ini=refusing_udp_ini(port, "TXLINKMSG=OFF"))
    try:
        out = z.wait_prompt()
        assert "...setting DIM L TX link messages off" in out
        end = time.time() + 60
        while "cannot send" not in z.cmd("dimnew list=L"):
            assert time.time() < end
            out += z.cmd("send L printline one")
        out += z.cmd("printline a")
        out += z.cmd("printline b")
        assert "link:" not in out, out
        # On again: the next change shows.
        out = z.cmd("com dim=L txlinkmsg=on")
        assert "...setting DIM L TX link messages on" in out
    finally:
        z.close()


def test_under_systemd_the_line_goes_to_the_journal_with_a_priority(tmp_path):
    """Standard error is the journal when JOURNAL_STREAM names it (as
    systemd sets it for a unit); the line goes there, not to standard
    output."""
    port = free_udp_port()
    with open(tmp_path / "zolma.ini", "w") as f:
        f.write(refusing_udp_ini(port))
    r, w = os.pipe()
    st = os.fstat(w)
    env = dict(os.environ, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
    env.pop("DISPLAY", None)
    out_path = tmp_path / "stdout.txt"
    with open(out_path, "wb") as out:
        p = subprocess.Popen([ZOLMA_BIN, "--dir=%s" % tmp_path, "LOGO=0"], stdin=subprocess.PIPE, stdout=out,
                             stderr=w, env=env)
    os.close(w)
    os.set_blocking(r, False)
    err = b""
    try:
        end = time.time() + TIMEOUT * 2
        want = ("<4>...DIM L TX link: UDP send to 127.0.0.1:%d refused: " % port).encode()
        while want not in err:
            assert time.time() < end, err
            p.stdin.write(b"send L printline one\n")
            p.stdin.flush()
            time.sleep(0.2)
            try:
                err += os.read(r, 65536)
            except BlockingIOError:
                pass
        p.stdin.write(b"quit fl=e\n")
        p.stdin.flush()
        p.wait(timeout=TIMEOUT)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(r)
    assert b"link:" not in out_path.read_bytes()


def test_dropped_signed_lines_show_once_with_their_reason():
    port = free_udp_port()
    z = Zolma(ini="\\\\\\dimnew n=L t=STR s=1\n"
                  "\\\\\\com dim=L rxconn rxon rx udp ANY %d SIGN=Y KEY=k1\n" % port)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        z.wait_prompt()
        for _ in range(3):
            s.sendto(b"put V.0 1", ("127.0.0.1", port))
        seen = expect_untyped(z, re.escape("...DIM L RX link: SIGN=Y: line dropped: not a signed line"))
        wait_listing(z, "not a signed line", dim="L")
        out = seen + z.cmd("printline marker")
        assert out.count("link: SIGN=Y") == 1, out
    finally:
        s.close()
        z.close()


def test_a_serial_port_that_goes_away_shows_once(tmp_path):
    from test_zeb_sim import Sim  # the bus simulator on a pseudo-terminal
    link = str(tmp_path / "zebbus")
    sim = Sim(["--pty", "--link", link, "--devices", "A1:DI"])
    z = None
    try:
        z = Zolma(ini="\\\\\\dimnew n=bus t=zeb\n"
                      "\\\\\\com dim=bus conn on rx _share_ tx zeb232 %s 115200\n" % link)
        z.wait_prompt()
        sim.close()  # the line's far end goes away
        out = expect_untyped(z, re.escape("...DIM BUS RX link: serial port %s lost: " % link))
        out += z.cmd("printline marker")
        assert out.count("serial port %s lost" % link) == 1, out
    finally:
        if z:
            z.close()
        sim.close()


def test_a_side_connected_again_by_com_reports_afresh(broker):
    b = broker
    words = "MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s TOPIC=ls/state" % (b.port, USERS["zolma"])
    z = Zolma(ini="\\\\\\dimnew n=L t=STR s=1\n\\\\\\com dim=L txconn txon tx %s\n" % words)
    try:
        seen = z.wait_prompt()
        line = "...DIM L TX link: MQTT connected to 127.0.0.1:%d" % b.port
        if line not in seen:
            expect_untyped(z, re.escape(line))
        z.cmd("com dim=L txoff")
        assert "...DIM L disconnected" in z.cmd("com dim=L txdisc")
        z.cmd("com dim=L txconn txon")
        expect_untyped(z, re.escape(line))
    finally:
        z.close()
