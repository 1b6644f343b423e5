"""The process engine at the real prompt, in real time: a program loaded by
zolma.ini runs in the background, answers PROC, takes SEND lines typed at
the prompt and is stopped in order by QUIT."""
import re
import time

import pexpect
import pytest

from zolma_harness import Zolma

PROGRAM = (
    "process program\n"
    "\\\\\\1; proc msg=every_cycle\n"
    "\\\\\\1; for 2S; proc msg=held_two_seconds\n"
    "\\\\\\2; proc msg=dropped\n"
)


def info(z, flags=""):
    return z.cmd("proc info" + (" fl=" + flags if flags else ""))


def wait_info(z, text, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        out = info(z)
        if text in out:
            return out
        time.sleep(0.2)
    raise AssertionError("never saw %r in:\n%s" % (text, out))


@pytest.fixture
def z():
    inst = Zolma(ini="\\\\\\proc file=zolma.cvp run\n", files={"zolma.cvp": PROGRAM})
    out = inst.wait_prompt()
    assert "...loading process file %s/zolma.cvp ..." % inst.dir in out
    assert "...process resumed." in out
    yield inst
    inst.close()


def test_program_runs_and_info_lists_it(z):
    out = wait_info(z, "Last status: RUN")
    assert "Last command: RUN" in out
    out = z.cmd("proc fl=l info")
    assert "Process lines list: 3\r\n" in out
    assert "Proc. line 0: %s/zolma.cvp\r\n" % z.dir in out
    assert "[ ON] Proc. line 1: 1;proc FL=e msg=every_cycle\r\n" in out
    assert "[ ON] Proc. line 2: 1;for 2S;proc FL=e msg=held_two_seconds\r\n" in out
    assert "dropped" not in out


def test_for_waits_its_time_then_runs(z):
    started = time.time()
    wait_info(z, "Last incoming message: every_cycle")
    # Line 1 runs every cycle and line 2 only after 2 s: the message that
    # stays is line 2's once it fires.
    wait_info(z, "Last incoming message: held_two_seconds")
    assert time.time() - started >= 1.0
    z.cmd("proc en=-2")
    z.cmd("proc msg=reset_by_hand")
    wait_info(z, "Last incoming message: every_cycle")


def test_single_step_and_pause_at_the_prompt(z):
    wait_info(z, "Last status: RUN")
    z.cmd("proc pause ptr=1")
    wait_info(z, "Last status: PAUSE")
    z.cmd("proc msg=before")
    z.cmd("proc fl=S run")
    out = wait_info(z, "Next process item: [2]")
    assert "Last status: PAUSE" in out
    assert "Last incoming message: every_cycle" in out
    assert "Execute by step: TRUE" in out
    z.cmd("proc fl=s fl=P run")
    out = wait_info(z, "Last status: STOP")
    z.cmd("proc reset")
    out = wait_info(z, "Last status: RESET")
    assert "Stop requested: FALSE\r\nExecute by step: FALSE\r\nVerbose: FALSE" in out


def test_send_line_is_handed_to_the_running_process(z):
    wait_info(z, "Last status: RUN")
    out = z.cmd("send fl=e nothing")
    assert "...command sent to background process..." in out
    out = z.cmd("send help")
    assert "command sent" not in out


def test_quit_stops_the_process_in_order(z):
    wait_info(z, "Last status: RUN")
    z.proc.send("quit\r")
    z.proc.expect_exact("Exit ? (Y/N) ")
    z.proc.send("y\r")
    z.proc.expect_exact("...stopping main background process")
    z.proc.expect_exact("... main background process stopped.")
    z.proc.expect_exact("ZOLMA session end.")
    z.proc.expect(pexpect.EOF)


def test_loading_while_running_restarts_with_the_new_program(z):
    wait_info(z, "Last status: RUN")
    z.write("other.cvp", "\\\\\\1; proc msg=other_program\n")
    out = z.cmd("proc file=other.cvp")
    assert "...process ending...\r\n...process ended. Copying commands...\r\n...process resumed." in out
    wait_info(z, "Last incoming message: other_program")
    assert "Last status: RUN" in info(z)


DIM_PROGRAM = (
    "\\\\\\1; put Y.0 Y.0 + 1\n"
    "\\\\\\1; every 1S; put Y.1 Y.1 + 1\n"
    "\\\\\\cmp = X.0 , 1; for 2S; put Y.2 Y.2 + 1\n"
)
DIM_INI = (
    "\\\\\\dimnew fl=e n=X t=I32 s=4\n"
    "\\\\\\dimnew fl=e n=Y t=I32 s=4\n"
    "\\\\\\proc fl=e file=dims.cvp run\n"
)


def read(z, adr):
    out = z.cmd("dimread " + adr)
    values = [l.strip() for l in out.replace("\r", "").split("\n") if re.fullmatch(r"-?\d+", l.strip())]
    assert values, out
    return int(values[-1])


def test_program_drives_dims_every_cycle_every_and_for():
    started = time.time()
    z = Zolma(ini=DIM_INI, files={"dims.cvp": DIM_PROGRAM})
    try:
        z.wait_prompt()
        wait_info(z, "Last status: RUN")
        time.sleep(2.5)
        assert read(z, "Y.0") > 50          # about one run per 10 ms cycle
        every = read(z, "Y.1")              # once a second, the first at once
        assert 2 <= every <= time.time() - started + 1
        assert read(z, "Y.2") == 0          # its comparison does not hold
        z.cmd("dimwrite X.0 1")
        held = time.time()
        time.sleep(1.0)
        early = read(z, "Y.2")
        if time.time() - held < 1.9:
            assert early == 0               # held for less than 2 s
        while time.time() - held < 3.0:
            time.sleep(0.2)
        assert read(z, "Y.2") > 0
        # PAUSE freezes the counters; EN= disables a single line.
        z.cmd("proc pause")
        wait_info(z, "Last status: PAUSE")
        frozen = read(z, "Y.0")
        time.sleep(0.5)
        assert read(z, "Y.0") == frozen
        z.cmd("proc run")
        z.cmd("proc en=-1")
        wait_info(z, "Last status: RUN")
        before = read(z, "Y.0")
        time.sleep(0.5)
        assert read(z, "Y.0") == before
        assert read(z, "Y.2") > 0
        out = z.cmd("proc fl=l info")
        assert "[OFF] Proc. line 1: 1;put FL=e Y.0 Y.0 + 1" in out
        assert "[ ON] Proc. line 2:" in out
    finally:
        z.close()


def test_verbose_reports_reach_the_console():
    z = Zolma(ini="\\\\\\proc fl=e file=bad.cvp\n", files={"bad.cvp": "\\\\\\1; every 1S; dimread NOSUCH.0\n"})
    try:
        z.wait_prompt()
        z.cmd("proc fl=V run")
        report = '_ERR_ executing process line [1] "1;every 1S;dimread FL=e NOSUCH.0" ...'
        z.proc.expect_exact(" RX> [PROC] " + report)
        out = info(z)
        assert "Last outgoing message: Executing process line [1]" in out
        assert report in out
        z.cmd("proc fl=v")
        assert "Last outgoing message: \r\n" in info(z)
    finally:
        z.close()
