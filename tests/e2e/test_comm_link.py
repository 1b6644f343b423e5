"""Two real installations drive each other: SEND on one side, the received
line run by the other side's executor, over UDP and over a FILE mailbox.
Also the UDP flood, the secret prompt, OS and DIMEXE at the real prompt."""
import os
import socket
import time

import pytest

from zolma_harness import SANITIZER, free_udp_port, wait_value, Zolma

PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"


def installation(link_line):
    ini = (
        "\\\\\\dimnew n=L t=STR s=4\n"
        "\\\\\\dimnew n=V t=I32 s=4\n"
        + link_line
        + "\\\\\\proc file=zolma.cvp run\n"
    )
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z


def rss_kb(z):
    with open("/proc/%d/status" % z.proc.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


@pytest.fixture
def udp_pair():
    pa, pb = free_udp_port(), free_udp_port()
    a = installation("\\\\\\com dim=L conn on rx udp ANY %d 127.0.0.1 tx udp 127.0.0.1 %d\n" % (pa, pb))
    b = installation("\\\\\\com dim=L conn on rx udp 127.0.0.1 %d 127.0.0.1 tx udp 127.0.0.1 %d\n" % (pb, pa))
    yield a, b, pa, pb
    a.close()
    b.close()


def test_two_installations_drive_each_other_over_udp(udp_pair):
    a, b, pa, pb = udp_pair
    out = b.cmd("send L put V.0 42")
    assert "...commad sent to DIM L" in out
    wait_value(a, "V.0", "42")
    a.cmd("send L put V.1 V.0 + 1")  # evaluated on the receiving side
    wait_value(b, "V.1", "1")
    out = a.cmd("dimnew list=L")
    assert "RX conn: (ON) udp ANY %d 127.0.0.1" % pa in out
    assert "TX conn: (ON) udp 127.0.0.1 %d" % pb in out


def test_file_mailbox_between_installations(tmp_path):
    box = str(tmp_path / "mailbox.txt")
    a = installation("\\\\\\com dim=L txconn txon tx file FILE=%s\n" % box)
    b = installation("\\\\\\com dim=L rxconn rxon rx file FILE=%s\n" % box)
    try:
        a.cmd("send L put V.2 7")
        a.cmd("send L put V.3 8")
        wait_value(b, "V.2", "7")
        wait_value(b, "V.3", "8")
        assert not os.path.exists(box)
    finally:
        a.close()
        b.close()


def test_udp_flood_leaves_the_program_responsive_and_bounded(udp_pair):
    a, b, pa, pb = udp_pair
    wait_value(a, "V.0", "0")
    before = rss_kb(a)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    started = time.time()
    for i in range(20000):
        s.sendto(b"put V.3 %d\r\n" % i, ("127.0.0.1", pa))
        if i % 2000 == 1999:
            time.sleep(0.1)
    s.close()
    assert time.time() - started < 10
    t0 = time.time()
    out = a.cmd("read V.0")
    assert time.time() - t0 < 3, "the prompt answered slowly during the flood"
    assert "0" in out.split()
    after = rss_kb(a)
    assert after - before < (256 if SANITIZER else 32) * 1024, (before, after)
    # The link still carries commands once the flood is over.
    time.sleep(1)
    b.cmd("send L put V.0 99")
    wait_value(a, "V.0", "99", seconds=30)


def test_secret_prompt_hides_the_key(udp_pair):
    a, b, pa, pb = udp_pair
    a.cmd("com dim=L off")
    a.cmd("com dim=L disc")
    a.proc.send("com dim=L rx udp ANY %d KEY=_ASK_ ENC=B64\r" % pa)
    a.proc.expect_exact("...insert L RX KEY: ")
    a.proc.send("topsecret\r")
    out = a.wait_prompt()
    assert "topsecret" not in out
    assert "...RX: udp ANY %d ENC=B64" % pa in out
    out = a.cmd("dimnew list=L")
    assert "topsecret" not in out and "KEY=" not in out


def test_os_and_dimexe_at_the_prompt():
    z = installation("")
    try:
        z.cmd("os exe=/bin/echo par= 'hello   world' x =par out=L.0 xcod=L.1 wait=2000")
        out = z.cmd("read L.0")
        assert "hello world x" in out
        assert "0" in z.cmd("read L.1").split()
        out = z.cmd("os fl=V exe=/bin/sleep par= 5 =par wait=200 errcode=TIMEOUT err=L.2")
        assert "timed out after 200 milliseconds" in out
        assert "TIMEOUT" in z.cmd("read L.2")
        z.cmd("put L.3 'printline from a dim'")
        out = z.cmd("dimexe L.3")
        assert '...executing DIM command "printline from a dim"' in out
        assert "from a dim\r\n" in out
        z.cmd("put L.3 'exe L.3'")
        assert "...nested DIMEXE commands are not allowed." in z.cmd("dimexe L.3")
    finally:
        z.close()


def test_exit_stops_and_disconnects_the_links(udp_pair):
    a, b, pa, pb = udp_pair
    a.proc.send("quit\r")
    a.proc.expect_exact("Exit ? (Y/N) ")
    a.proc.send("Y\r")
    a.proc.expect_exact("ZOLMA session end.")
    out = a.proc.before
    assert "...stopping TX process for DIM L" in out
    assert "...stopping RX process for DIM L" in out
    assert "...DIM L disconnected" in out
    a.proc.expect(pytest.importorskip("pexpect").EOF)
