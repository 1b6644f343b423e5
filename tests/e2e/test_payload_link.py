"""Two installations linked by UDP on loopback with enciphered and compressed
payloads: a SEND typed at one prompt is encrypted and then compressed by its TX
process, decompressed and decrypted by the other's RX process and run there.
A third installation with the wrong key receives the same datagrams and must
run nothing."""
import re
import socket
import time

import pytest

from zolma_harness import free_udp_port, Zolma


def read(z, adr):
    out = z.cmd("dimread " + adr)
    values = [l.strip() for l in out.replace("\r", "").split("\n") if re.fullmatch(r"-?\d+", l.strip())]
    assert values, out
    return int(values[-1])


@pytest.mark.parametrize("kmod", ["AES_SHA256_10_0", "MARS_SHA512", "_12_2"])
def test_enciphered_compressed_send_runs_only_where_the_key_matches(kmod):
    port_a, port_b = free_udp_port(), free_udp_port()
    program = "\\\\\\1; every 10S; printline alive\n"

    def ini(rx, tx, key):
        opts = "ENC=CRYP KEY=%s KMOD=%s ZIP=Y" % (key, kmod)
        return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
                "\\\\\\dimnew fl=e n=Y t=I32 s=4\n"
                "\\\\\\com fl=e dim=L RX UDP 127.0.0.1 %d %s TX UDP 127.0.0.1 %d %s\n"
                "\\\\\\com fl=e dim=L conn on\n"
                "\\\\\\proc fl=e file=p.cvp run\n" % (rx, opts, tx, opts))

    a = Zolma(ini=ini(port_a, port_b, "Shared-Secret"), files={"p.cvp": program})
    b = Zolma(ini=ini(port_b, port_a, "Shared-Secret"), files={"p.cvp": program})
    try:
        a.wait_prompt()
        b.wait_prompt()
        if "Invalid command" in a.cmd("com fl=e help"):
            pytest.skip("this build has no COM command")
        for z in (a, b):
            end = time.time() + 15
            while "Last status: RUN" not in z.cmd("proc info"):
                assert time.time() < end
                time.sleep(0.2)
        out = b.cmd("send L dimwrite Y.0 7")
        assert "Shared-Secret" not in out
        end = time.time() + 15
        while read(a, "Y.0") != 7:
            assert time.time() < end, a.cmd("dimstat")
            time.sleep(0.2)
        assert read(b, "Y.0") == 0
    finally:
        a.close()
        b.close()

    # The same sender, a receiver with another key: the line does not decode
    # and is dropped. The test relays the datagrams itself: the sender's
    # line, then a marker line from a third installation holding the
    # receiver's key, in this order. The receiver runs what it receives in
    # the order it came, so once the marker has run, the sender's line has
    # been dealt with, and it must not have run.
    relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay.bind(("127.0.0.1", 0))
    relay.settimeout(15)
    port_r = relay.getsockname()[1]
    port_c, port_d, port_e = free_udp_port(), free_udp_port(), free_udp_port()
    c = Zolma(ini=ini(port_c, port_d, "Wrong-Secret"), files={"p.cvp": program})
    d = Zolma(ini=ini(port_d, port_r, "Shared-Secret"), files={"p.cvp": program})
    e = Zolma(ini=ini(port_e, port_r, "Wrong-Secret"), files={"p.cvp": program})
    try:
        for z in (c, d, e):
            z.wait_prompt()
        for z in (c, d, e):
            end = time.time() + 15
            while "Last status: RUN" not in z.cmd("proc info"):
                assert time.time() < end
                time.sleep(0.2)
        d.cmd("send L dimwrite Y.0 9")
        wrong_key, _ = relay.recvfrom(65536)
        e.cmd("send L dimwrite Y.1 5")
        marker, _ = relay.recvfrom(65536)
        relay.sendto(wrong_key, ("127.0.0.1", port_c))
        relay.sendto(marker, ("127.0.0.1", port_c))
        end = time.time() + 15
        while read(c, "Y.1") != 5:
            assert time.time() < end, c.cmd("dimnew list=L")
            time.sleep(0.2)
        assert read(c, "Y.0") == 0
    finally:
        relay.close()
        c.close()
        d.close()
        e.close()
