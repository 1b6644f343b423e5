"""Two installations, each with its own simulated GSM modem, drive each other
by SMS: a SEND typed at one prompt leaves as an SMS through one modem, lands
in the other modem's store and runs in the other installation's process.
Also the README's two-terminal example: an SMS typed at the simulator's
prompt reaches a running installation."""
import os
import queue
import subprocess
import threading
import time

import pytest

from zolma_harness import Zolma, wait_value

BUILD = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
MODEMSIM = os.path.join(BUILD, "modemsim")
NUMBER_A, NUMBER_B = "+4917000001", "+4917000002"
PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"


class ModemSim:
    """The simulator as a child process: control lines on its standard input,
    its output collected by a reader thread."""

    def __init__(self, args):
        self.proc = subprocess.Popen([MODEMSIM, "--no-prompt"] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_for(self, text, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            if text in line:
                return line
        raise AssertionError("simulator never printed %r; it printed:\n%s" % (text, "\n".join(self.seen[-40:])))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)


def installation(link, peer):
    ini = (
        "\\\\\\dimnew n=V t=I32 s=4\n"
        "\\\\\\dimnew n=MODEM t=STR s=1\n"
        "\\\\\\com dim=MODEM conn on rx _share_ tx at232 %s 115200 8-N-1\n"
        "\\\\\\dimnew n=SMS t=STR s=1\n"
        "\\\\\\com dim=SMS conn on rx sms modem FROM=%s SUBJ=WOW tx sms modem TO=%s SUBJ=WOW\n"
        "\\\\\\proc file=zolma.cvp run\n" % (link, peer, peer)
    )
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z




@pytest.fixture
def pair(tmp_path):
    link_a, link_b = str(tmp_path / "modemA"), str(tmp_path / "modemB")
    sim = ModemSim(["--modem", "%s:%s" % (NUMBER_A, link_a), "--modem", "%s:%s" % (NUMBER_B, link_b)])
    sim.wait_for("modemsim: modem " + NUMBER_B)
    a = installation(link_a, NUMBER_B)
    b = installation(link_b, NUMBER_A)
    yield sim, a, b
    a.close()
    b.close()
    sim.close()


def test_two_installations_drive_each_other_by_sms(pair):
    sim, a, b = pair
    # With the process running, a SEND typed at the prompt is run by it.
    a.cmd("send sms put V.0 42")
    sim.wait_for("sent %s -> %s: .WOW put V.0 42" % (NUMBER_A, NUMBER_B))
    wait_value(b, "V.0", "42")
    b.cmd("send sms put V.1 V.0 + 1")  # evaluated on the receiving side
    wait_value(a, "V.1", "1")
    sim.wait_for("deleted %s #1" % NUMBER_A)
    # A long command goes in parts and is joined before it runs.
    a.cmd("send sms put V.2 " + "+".join(["1"] * 80))
    sim.wait_for("0102WOW put V.2 1+1")
    wait_value(b, "V.2", "80")
    out = a.cmd("dimnew list=MODEM")
    assert "TX conn: (ON) at232" in out


def test_sms_from_a_stranger_is_deleted_and_never_run(pair):
    sim, a, b = pair
    sim.send("inject %s +4999 .WOW put V.3 666" % NUMBER_B)
    sim.wait_for("deleted %s #" % NUMBER_B)
    sim.send("inject %s %s .WOW put V.3 7" % (NUMBER_B, NUMBER_A))
    wait_value(b, "V.3", "7")


def test_readme_two_terminal_example(tmp_path):
    """The README's commands, typed as a user would."""
    link = str(tmp_path / "modemB")
    sim = ModemSim(["--modem", "+4910001", "--modem", "+4910002:" + link])
    z = None
    try:
        sim.wait_for("modemsim: modem +4910002")
        z = Zolma(ini="", files={"sms.cvp": "sms commands\n"})
        z.wait_prompt()
        z.cmd("dimnew n=v t=i32 s=4")
        z.cmd("dimnew n=modem t=str s=1")
        z.cmd("com dim=modem conn on rx _share_ tx at232 %s 115200 8-N-1" % link)
        z.cmd("dimnew n=sms t=str s=1")
        z.cmd("com dim=sms conn on rx sms modem FROM=+4910001 SUBJ=HOME tx sms modem TO=+4910001 SUBJ=HOME")
        z.cmd("proc file=sms.cvp run")
        sim.send("inject 2 +4910001 .HOME put V.0 42")
        wait_value(z, "V.0", "42")
        z.cmd("send sms put V.0 7")
        sim.wait_for("stored +4910001 #1 from +4910002: .HOME put V.0 7")
    finally:
        if z:
            z.close()
        sim.close()
