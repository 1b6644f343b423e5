"""A rule that reacts to a received change and answers over UDP, through two
installations: A sends a new value, B's process line sees the change,
records it and sends A a command that counts the answers. Run with the
executor that leaves unchanged lines out and with the every-line executor
(ZOLMA_PROC_PERIODIC=1): both answer every change exactly once."""
import os
import re
import time

import pytest

from zolma_harness import free_udp_port, Zolma, wait_value


def ini(rx, tx, program):
    return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
            "\\\\\\dimnew fl=e n=BTN t=I32 s=1\n"
            "\\\\\\dimnew fl=e n=SEEN t=I32 s=1\n"
            "\\\\\\dimnew fl=e n=ECHO t=I32 s=1\n"
            "\\\\\\com fl=e dim=L RX UDP 127.0.0.1 %d TX UDP 127.0.0.1 %d\n"
            "\\\\\\com fl=e dim=L conn on\n"
            "\\\\\\proc fl=e file=%s run\n" % (rx, tx, program))


# B: a change of BTN.0 is remembered and answered once. A: nothing to do.
RULE = "\\\\\\cmp <> BTN.0 , SEEN.0; put SEEN.0 BTN.0 | send L put ECHO.0 ECHO.0 + 1\n"
IDLE = "\\\\\\cmp = SEEN.0 , 99; printline never\n"


def wait_running(z):
    end = time.time() + 15
    while "Last status: RUN" not in z.cmd("proc info"):
        assert time.time() < end
        time.sleep(0.2)


@pytest.mark.parametrize("periodic", [False, True], ids=["leaving-out", "every-line"])
def test_each_received_change_is_answered_once(periodic):
    port_a, port_b = free_udp_port(), free_udp_port()
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if periodic:
        env["ZOLMA_PROC_PERIODIC"] = "1"
    a = Zolma(ini=ini(port_a, port_b, "a.cvp"), files={"a.cvp": IDLE}, env=env)
    b = Zolma(ini=ini(port_b, port_a, "b.cvp"), files={"b.cvp": RULE}, env=env)
    try:
        a.wait_prompt()
        b.wait_prompt()
        if "Invalid command" in a.cmd("com fl=e help"):
            pytest.skip("this build has no COM command")
        wait_running(a)
        wait_running(b)
        for k in range(1, 6):
            a.cmd("send L dimwrite BTN.0 %d" % k)
            wait_value(a, "ECHO.0", str(k), seconds=20)
            wait_value(b, "SEEN.0", str(k), seconds=20)
        # B ran its line once per change: five runs, whatever the passes.
        out = b.cmd("plt l1")
        assert re.search(r"COMMANDS EXECUTED \(5\)", out), out
    finally:
        a.close()
        b.close()
