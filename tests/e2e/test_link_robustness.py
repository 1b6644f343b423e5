"""The program stays sound when links and programs misbehave: a program that
writes without end, a UDP port someone else already owns, a TX log entry
made just before the link goes quiet, a SEND on the line right after COM,
and a serial device that does not open."""
import os
import re
import socket
import subprocess
import time

from zolma_harness import free_udp_port, Zolma


def rss_kb(z):
    with open("/proc/%d/status" % z.proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def installation(ini_lines, program="process program\n\\\\\\1; proc msg=alive\n"):
    ini = "".join("\\\\\\" + l + "\n" for l in ini_lines)
    z = Zolma(ini=ini, files={"zolma.cvp": program})
    z.wait_prompt()
    return z


def wait_until(check, seconds=20, what="condition"):
    end = time.time() + seconds
    while time.time() < end:
        got = check()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def test_endless_program_output_is_cut_and_memory_stays_bounded():
    z = installation(["dimnew n=S t=STR s=2"])
    try:
        out = z.cmd("os exe=/usr/bin/yes wait=1000 out=S.0")
        assert re.search(r"\.\.\.output cut to its first 1048576 bytes, \d+ more bytes discarded", out), out[-500:]
        # Peak memory: the kept megabyte and its copies (and, in sanitizer
        # builds, their quarantine), not the gigabytes the program writes.
        assert rss_kb(z) < 1024 * 1024, rss_kb(z)
        assert "still here" in z.cmd("printline still here")
    finally:
        z.close()


def test_endless_program_output_printed_is_cut():
    # Without OUT= the kept megabyte is printed; piped, as the README runs it.
    z = Zolma(start=False)
    try:
        r = subprocess.run([z.path], input="os exe=/usr/bin/yes par= abc =par wait=500\nquit fl=e\n",
                           capture_output=True, text=True, timeout=120, cwd=z.dir)
        out = r.stdout
        assert "...output cut to its first 1048576 bytes" in out
        # "abc" and a line end: at most a megabyte of them.
        assert 1000 < out.count("abc\n") <= 1048576 // 4
    finally:
        z.close()


def test_udp_port_in_use_is_refused_and_stays_with_its_owner():
    port = free_udp_port()
    z = installation([
        "dimnew n=V t=I32 s=2",
        "dimnew n=L t=STR s=2",
        "dimnew n=M t=STR s=2",
        "com dim=L conn on rx udp ANY %d" % port,
        "proc file=zolma.cvp run",
    ])
    other = None
    try:
        out = z.cmd("com dim=M rxconn rx udp ANY %d" % port)
        assert "...error connecting DIM M" in out
        assert "UDP error" in z.cmd("dimnew list=M")
        # A second installation on the same port is refused as well.
        other = installation(["dimnew n=L t=STR s=2"])
        assert "...error connecting DIM L" in other.cmd("com dim=L rxconn rx udp ANY %d" % port)
        # The owner still gets every datagram.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for i in range(1, 6):
            s.sendto(b"put V.0 %d\r\n" % i, ("127.0.0.1", port))
            wait_until(lambda: str(i) in z.cmd("read V.0").split(), what="V.0 = %d" % i)
        s.close()
    finally:
        z.close()
        if other:
            other.close()


def test_tx_log_entry_reaches_the_file_after_the_link_goes_quiet(tmp_path):
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    log = str(tmp_path / "tx.log")
    z = installation([
        "dimnew n=L t=STR s=2",
        "com dim=L txconn txon tx udp 127.0.0.1 %d" % sink.getsockname()[1],
        "proc file=zolma.cvp run",
    ])
    try:
        z.cmd("log dim=L txlog=on txfile=%s txsavetime=2 txdata=hello" % log)
        # Two entries in quick succession: the second is made while the
        # writer still holds the first, then nothing more is sent.
        z.cmd("send L hello one")
        z.cmd("send L hello two")

        def both():
            if not os.path.exists(log):
                return False
            text = open(log, encoding="latin-1").read()
            return "hello one" in text and "hello two" in text

        wait_until(both, seconds=20, what="both log entries in the file")
    finally:
        z.close()
        sink.close()


def test_send_on_the_line_after_com_is_sent():
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    sink.settimeout(20)
    port = sink.getsockname()[1]
    # A start-up macro: each SEND stands on the line right after its COM.
    z = Zolma(ini="\\\\\\dimnew n=L t=STR s=2\n"
                  "\\\\\\dimnew n=M t=STR s=2\n"
                  "\\\\\\proc file=zolma.cvp run\n"
                  "\\\\\\com dim=L txconn txon tx udp 127.0.0.1 %d\n"
                  "\\\\\\send L printline first\n"
                  "\\\\\\com dim=M txconn txon tx udp 127.0.0.1 %d\n"
                  "\\\\\\send fl=e M printline second\n" % (port, port),
              files={"zolma.cvp": "process program\n\\\\\\1; proc msg=alive\n"})
    try:
        out = z.wait_prompt()
        assert "...commad sent to DIM L" in out
        assert "TX process not running" not in out
        got = {sink.recv(100), sink.recv(100)}
        assert got == {b"printline first", b"printline second"}
    finally:
        z.close()
        sink.close()


def test_serial_port_that_does_not_open_is_named_once():
    """A device that does not open is named once, by the side that owns it,
    and the side is not reported connected."""
    for rx, tx, side in (("zeb232 /nonexistent/ttyZEB 115200", "_share_", "RX"),
                         ("_share_", "zeb232 /nonexistent/ttyZEB 115200", "TX")):
        z = installation(["dimnew n=BUS t=ZEB"])
        try:
            out = z.cmd("com dim=bus conn on rx %s tx %s" % (rx, tx))
            assert "...DIM BUS connected" not in out
            assert "...error connecting DIM BUS" in out
            assert out.count("not opened") == 1, out
            assert "...%s port /nonexistent/ttyZEB not opened: No such file or directory" % side in out
            text = z.cmd("dimnew list=bus")
            assert "RX conn: (OFF)" in text and "TX conn: (OFF)" in text, text
            assert "(ON)" not in text, text
        finally:
            z.close()
