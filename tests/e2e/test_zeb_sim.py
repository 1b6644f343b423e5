"""The ZEB bus end to end: the real program drives the bus simulator's
devices over UDP and over a pseudo-terminal. A key pressed on a simulated
input module reaches a process program through ZEBUPDATE and switches a
simulated output module; ZEBCONFR and ZEBCONFW round-trip a bus
configuration file."""
import os
import re
import queue
import socket
import subprocess
import threading
import time

import pytest

from zolma_harness import free_udp_port, Zolma

BUILD = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
ZEBSIM = os.path.join(BUILD, "zebsim")


class Sim:
    """The simulator as a child process: lines typed on its standard input,
    its output collected by a reader thread."""

    def __init__(self, args):
        self.proc = subprocess.Popen([ZEBSIM, "--no-prompt"] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.first = self.wait_for("zebsim: ")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_for(self, text, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                when, line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            if text in line:
                return when, line
        raise AssertionError("simulator never printed %r; it printed:\n%s" % (text, "\n".join(self.seen[-40:])))

    def drain(self):
        """The lines printed since the last wait, without waiting."""
        out = []
        while True:
            try:
                out.append(self.lines.get_nowait()[1])
            except queue.Empty:
                self.seen.extend(out)
                return out

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)


PROGRAM = (
    "process program: a key press on A1 switches output 1 of B1\n"
    "\\\\\\1; zebupdate dim=bubu\n"
    "\\\\\\cmp = BUBU.UP.A1.K1 , 1; send bubu set b1 o1\n"
    "\\\\\\cmp = BUBU.UP.A1.K2 , 1; send bubu reset b1 o1\n"
)


def start(rx, tx, program=True, then=""):
    # The DIM's cycle times stay at their defaults, as a user has them.
    ini = "\\\\\\dimnew n=bubu t=zeb\n\\\\\\com dim=bubu conn on rx %s tx %s\n" % (rx, tx) + then
    if program:
        ini += "\\\\\\proc file=zolma.cvp run\n"
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z


def wait_value(z, address, value, seconds=10):
    end = time.time() + seconds
    out = ""
    while time.time() < end:
        out = z.cmd("read " + address)
        # The typed line comes back first, then the value on a line of its own.
        parts = out[out.rfind("read " + address):].split("\r\n")
        if len(parts) > 1 and parts[1].strip() == value:
            return
        time.sleep(0.1)
    raise AssertionError("%s never became %s:\n%s" % (address, value, out))


@pytest.fixture
def udp_bus():
    pc, bus = free_udp_port(), free_udp_port()
    sim = Sim(["--udp", str(bus), "--peer", "127.0.0.1:%d" % pc, "--devices", "A1:DI,B1:DO"])
    z = start("zebudp any %d" % pc, "zebudp 127.0.0.1 %d" % bus)
    yield sim, z
    z.close()
    sim.close()


@pytest.fixture
def serial_bus(tmp_path):
    link = str(tmp_path / "zebbus")
    sim = Sim(["--pty", "--link", link, "--devices", "A1:DI,B1:DO"])
    z = start("_share_", "zeb232 %s 115200" % link)
    yield sim, z
    z.close()
    sim.close()


def road_of_one_event(sim, z):
    # The interface's status reaches the DIM.
    wait_value(z, "bubu.txok", "1")
    pressed = time.monotonic()
    sim.send("key A1 1")
    switched, line = sim.wait_for("B1 outputs O3off O2off O1on")
    wait_value(z, "bubu.rx.b1.io1", "1")
    sim.send("key A1 2")
    sim.wait_for("B1 outputs O3off O2off O1off")
    wait_value(z, "bubu.rx.b1.io1", "0")
    return switched - pressed


def test_key_press_switches_an_output_over_udp(udp_bus):
    sim, z = udp_bus
    latency = road_of_one_event(sim, z)
    assert latency < 2.0


def test_key_press_switches_an_output_over_a_serial_line(serial_bus):
    sim, z = serial_bus
    latency = road_of_one_event(sim, z)
    assert latency < 2.0


def test_decoded_replies_and_phased_sending(udp_bus):
    sim, z = udp_bus
    wait_value(z, "bubu.txok", "1")
    z.cmd("send bubu _BACK_ put_info a1")
    sim.wait_for("GET_INFO D0 Corvantix.CV.DI1.V14")
    wait_value(z, "bubu.rx.a1.io", "1")
    # Phased sending waits for TxOk; at node D8 the interface is silent, so
    # the send gives up after about a second and says so.
    sim.drain()
    mark = len(sim.seen)
    z.cmd("send bubu _NOBACK_ nophase setzebnode_8")
    sim.wait_for("GETZEBDATA D8")
    node_packets = [l for l in sim.seen[mark:] if l.startswith("pc>")]
    assert node_packets, sim.seen[mark:]
    sim.drain()
    mark = len(sim.seen)
    z.cmd("send bubu phase put_info a1")
    end = time.time() + 20
    out = ""
    while "] Transmit timeout. Bus busy." not in out:
        assert time.time() < end, out
        time.sleep(0.2)
        out = z.cmd("dimnew list=bubu.none")
    # Nothing went out for it. The simulator handles packets in the order
    # they come, so once the next plain send has arrived, a packet of the
    # phased send would have shown before it.
    z.cmd("send bubu nophase setzebnode_0")
    sim.wait_for("GETZEBDATA D0")
    packets = [l for l in sim.seen[mark:] if l.startswith("pc>")]
    assert len(packets) == len(node_packets), sim.seen[mark:]


def test_configuration_round_trip(udp_bus):
    sim, z = udp_bus
    z.cmd("proc end")
    wait_value(z, "bubu.txok", "1")
    first = os.path.join(z.dir, "bus1.cvconf")
    out = z.cmd("zebconfr dim=bubu dev=A1,B1,A5 file=%s fl=X0" % first)
    assert "...configuration data read from device BUBU.A1" in out
    assert "...configuration data read from device BUBU.B1" in out
    assert "...error reading configuration data from device BUBU.A5" in out
    # Every device is announced with its place in the list before it is
    # read, and a total closes the run.
    assert [l.strip() for l in out.splitlines() if l.startswith("...reading device")] == [
        "...reading device BUBU.A1 (1 of 3) ...", "...reading device BUBU.B1 (2 of 3) ...",
        "...reading device BUBU.A5 (3 of 3) ..."]
    assert re.search(r"\.\.\.devices read: 2 of 3, 1 not read, \d+ s", out), out
    text = open(first).read()
    blocks = text.split("\n\n")
    assert len(blocks) == 3 and blocks[2] == ""
    assert len(blocks[0].split("\n")) == 15 and len(blocks[1].split("\n")) == 17
    assert "\\\\\\INFO= Corvantix.CV.DI1.V14\n" in text
    assert "ERROR" not in text
    # Change two settings and write the file back, checking every write.
    changed = text.replace("\\\\\\OUTLOCK= O\n", "\\\\\\OUTLOCK= O21\n").replace(
        "\\\\\\WATCHCORR= 0\n", "\\\\\\WATCHCORR= 17\n")
    assert changed != text
    second = z.write("bus2.cvconf", changed)
    out = z.cmd("zebconfw file=%s fl=CX0" % second)
    assert "...write ERROR" not in out
    assert "...configured DIMS:\r\n > BUBU" in out
    assert "...no configuration errors" in out
    sim.wait_for("A1 WATCHCORR := 17")
    sim.wait_for("B1 OUTLOCK := O21")
    third = os.path.join(z.dir, "bus3.cvconf")
    z.cmd("zebconfr dim=bubu dev=A1,B1 file=%s fl=X0" % third)
    assert open(third).read() == changed


def test_configuration_read_right_after_com_at_the_readme_set_up():
    """The README's bus (--devices A1:DI,B1:DO, no cycle-time options) read by
    a start-up macro line standing right after COM."""
    pc, bus = free_udp_port(), free_udp_port()
    sim = Sim(["--udp", str(bus), "--peer", "127.0.0.1:%d" % pc, "--devices", "A1:DI,B1:DO"])
    z = None
    try:
        z = Zolma(ini="\\\\\\dimnew n=bus t=zeb\n"
                      "\\\\\\com dim=bus conn on rx zebudp any %d tx zebudp 127.0.0.1 %d\n"
                      "\\\\\\zebconfr dim=bus dev=A1,B1 file=boot.cvconf fl=X0\n" % (pc, bus))
        out = z.wait_prompt()
        assert '...error sending "SETZEBNODE_8"' not in out
        assert "...configuration data read from device BUS.A1" in out
        assert "...configuration data read from device BUS.B1" in out
        text = open(os.path.join(z.dir, "boot.cvconf")).read()
        assert "ERROR" not in text
        assert text.count("\\\\\\END\n") == 2
        assert "\\\\\\ZEB= BUS.A1\n" in text and "\\\\\\ZEB= BUS.B1\n" in text
    finally:
        if z:
            z.close()
        sim.close()


def test_io_device_through_the_program():
    """A CV-IO1 device stays one: SET (an output-device command) goes
    unanswered, while the pin commands are answered and decoded."""
    pc, bus = free_udp_port(), free_udp_port()
    sim = Sim(["--udp", str(bus), "--peer", "127.0.0.1:%d" % pc, "--devices", "A1:DI,A7:IO"])
    z = None
    try:
        z = start("zebudp any %d" % pc, "zebudp 127.0.0.1 %d" % bus, program=False)
        wait_value(z, "bubu.txok", "1")
        z.cmd("send bubu put_d0 a7")
        wait_value(z, "bubu.rx.a7.io", "4")
        z.cmd("send bubu set a7 o1")
        sim.wait_for("A7 is an I/O device: SET ignored")
        z.cmd("send bubu setp a7 p35")
        sim.wait_for("A7 output pins on: P3 P5")
        z.proc.send("send bubu _BACK_ put_d1 a7\r")
        z.proc.expect_exact("[BUBU] (CV-IO1) A7 GET_D1 D0 P0=0 P1=0 P2=0 P3=1 P4=0 P5=1 P6=0 P7=0 P8=0 P9=0")
        wait_value(z, "bubu.rx.a7.io", "4")
    finally:
        if z:
            z.close()
        sim.close()


def test_configuration_checked_in_a_fresh_session():
    """ZEBCONFW FL=C in a session that has not heard from the devices yet:
    input and output devices answer some settings with the same reply codes,
    so the check must not read a correct answer as an error."""
    pc, bus = free_udp_port(), free_udp_port()
    sim = Sim(["--udp", str(bus), "--peer", "127.0.0.1:%d" % pc, "--devices",
               "A1:DI,A2:DI,A3:DI,B1:DO,B2:DO,A7:IO,B7:IO"])
    z = None
    try:
        z = start("zebudp any %d" % pc, "zebudp 127.0.0.1 %d" % bus, program=False)
        wait_value(z, "bubu.txok", "1")
        path = os.path.join(z.dir, "bus.cvconf")
        out = z.cmd("zebconfr dim=bubu dev=A1,A2,A3,B1,B2 file=%s fl=X0" % path)
        text = open(path).read()
        assert "ERROR" not in text, out
        assert text.count("\\\\\\END\n") == 5
        wait_value(z, "bubu.txok", "1")  # the interface reports again: every queued send has left
        z.close()
        for run in range(2):
            z = start("zebudp any %d" % pc, "zebudp 127.0.0.1 %d" % bus, program=False)
            wait_value(z, "bubu.txok", "1")
            out = z.cmd("zebconfw file=%s fl=CX0" % z.write("bus.cvconf", text))
            assert "...write ERROR" not in out, out
            assert "...no configuration errors" in out, out
            assert out.count("...write OK") == text.count("\\\\\\") - 2 * 5 - 5, out  # all but ZEB, INFO, END
            wait_value(z, "bubu.txok", "1")
            z.close()
            z = None
    finally:
        if z:
            z.close()
        sim.close()
