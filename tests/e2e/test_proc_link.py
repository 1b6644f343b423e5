"""Two installations linked by UDP on loopback, each with a running process:
a SEND line typed at one prompt is handed to its executor, sent by its TX
process, received by the other's RX process and run by the other's executor."""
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


def test_send_typed_at_one_prompt_runs_in_the_other_process():
    port_a, port_b = free_udp_port(), free_udp_port()
    program = "\\\\\\1; every 10S; printline alive\n"

    def ini(rx, tx):
        return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
                "\\\\\\dimnew fl=e n=Y t=I32 s=4\n"
                "\\\\\\com fl=e dim=L RX UDP 127.0.0.1 %d TX UDP 127.0.0.1 %d\n"
                "\\\\\\com fl=e dim=L conn on\n"
                "\\\\\\proc fl=e file=p.cvp run\n" % (rx, tx))

    a = Zolma(ini=ini(port_a, port_b), files={"p.cvp": program})
    b = Zolma(ini=ini(port_b, port_a), files={"p.cvp": program})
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
        assert "...command sent to background process..." in out
        end = time.time() + 15
        while read(a, "Y.0") != 7:
            assert time.time() < end, a.cmd("dimstat")
            time.sleep(0.2)
        assert read(b, "Y.0") == 0
    finally:
        a.close()
        b.close()
