"""RKU boards end to end: the real program polls the board simulator over
a pseudo-terminal and over UDP. A process program reads an input bit once a
second and switches an output when the bit changes; replies are echoed at
the console, a corrupted reply reads "ERR", a late one is cleared by PURGE,
and the line speed must match the board's."""
import os
import queue
import socket
import subprocess
import threading
import time

import pytest

from zolma_harness import free_udp_port, Zolma

BUILD = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
RKUSIM = os.path.join(BUILD, "rkusim")


class Sim:
    """The simulator as a child process: lines typed on its standard input,
    its output collected by a reader thread."""

    def __init__(self, args):
        self.proc = subprocess.Popen([RKUSIM, "--no-prompt"] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("rkusim: ")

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

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)


# Polls input bit 3 of board 1 once a second into IN.0; when it differs
# from what was last seen, output 0 follows it.
PROGRAM = (
    "process program: output 0 of board 1 follows its input 3\n"
    "\\\\\\1; every 1S; send rku dst=IN.0 1 gb 0 3\n"
    "\\\\\\cmp = IN.0 , 1; cmp = SEEN.0 , 0; put SEEN.0 1 | send rku 1 pb 1 0 1\n"
    "\\\\\\cmp = IN.0 , 0; cmp = SEEN.0 , 1; put SEEN.0 0 | send rku 1 pb 1 0 0\n"
)


def start(com, program=True):
    ini = ("\\\\\\dimnew n=rku t=i16 s=30\n"
           "\\\\\\dimnew n=in t=i16 s=4\n"
           "\\\\\\dimnew n=seen t=i16 s=4\n"
           "\\\\\\com dim=rku %s\n" % com)
    if program:
        ini += "\\\\\\proc file=zolma.cvp run\n"
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z


def read_value(z, address):
    out = z.cmd("read " + address)
    parts = out[out.rfind("read " + address):].split("\r\n")
    return parts[1].strip() if len(parts) > 1 else None


def wait_value(z, address, value, seconds=10):
    end = time.time() + seconds
    got = None
    while time.time() < end:
        got = read_value(z, address)
        if got == value:
            return
        time.sleep(0.1)
    raise AssertionError("%s never became %s (last %r)" % (address, value, got))


@pytest.fixture
def serial_board(tmp_path):
    link = str(tmp_path / "rkuline")
    sim = Sim(["--pty", "--link", link, "--boards", "1,2:9600"])
    yield sim, link
    sim.close()


@pytest.fixture
def udp_board():
    pc, board = free_udp_port(), free_udp_port()
    sim = Sim(["--udp", str(board), "--peer", "127.0.0.1:%d" % pc])
    yield sim, "conn on rx rkuudp any %d tx rkuudp 127.0.0.1 %d" % (pc, board)
    sim.close()


def input_switches_output(sim, z):
    sim.wait_for("pc>  [FA-0C-")  # the program's first poll
    wait_value(z, "rku.25", "25")  # its reply record is in the DIM
    pressed = time.monotonic()
    sim.send("input 1 3 on")
    switched, _ = sim.wait_for("board 1 outputs DO0 on DO1 off")
    wait_value(z, "seen.0", "1")
    sim.send("input 1 3 off")
    sim.wait_for("board 1 outputs DO0 off DO1 off")
    wait_value(z, "seen.0", "0")
    return switched - pressed


def test_program_polls_a_board_over_a_serial_line(serial_board):
    sim, link = serial_board
    z = start("txconn txon tx rkuusb %s 19200" % link)
    try:
        # Polled once a second: the output follows within about two seconds.
        assert input_switches_output(sim, z) < 3.0
    finally:
        z.close()


def test_program_polls_a_board_over_udp(udp_board):
    sim, com = udp_board
    z = start(com)
    try:
        assert input_switches_output(sim, z) < 3.0
    finally:
        z.close()


def test_replies_at_the_console_over_udp(udp_board):
    sim, com = udp_board
    z = start(com, program=False)
    try:
        sim.send("ram 1 0 1 2 3")
        z.cmd("send rku _BACK_ 1 d0")
        z.proc.expect_exact("[RKU] 1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0")
        z.cmd("flag binecho_on")
        sim.send("corrupt")
        sim.wait_for("wrong checksum")
        z.cmd("send rku 1 d0")
        z.proc.expect_exact("[RKU] ERR\r\n[FA-18-")
        # Node 0: every board acts, none answers, and the record is zeros.
        z.cmd("send rku _NOBACK_ 0 pb 1 0 1")  # RAM 1 was 2: output 1 was on
        sim.wait_for("board 1 outputs DO0 on DO1 on")
        wait_value(z, "rku.25", "0")
        assert read_value(z, "rku.0") == "0"
    finally:
        z.close()


def test_late_reply_purge_and_line_speed_over_a_serial_line(serial_board):
    sim, link = serial_board
    z = start("txconn txon tx rku232 %s 19200" % link, program=False)
    try:
        sim.send("word 1 32 -1234")
        z.cmd("send rku _BACK_ 1 gi 32")
        z.proc.expect_exact("[RKU] -01234")
        # A reply later than 200 ms is missed, and waits on the line ...
        sim.send("slow 400")
        sim.wait_for("replies wait 400 ms")
        z.cmd("send rku dst=in.1 1 gb 32")
        sim.wait_for("rku> ")
        sim.send("slow 0")
        sim.wait_for("replies at once")
        # ... where the next request would read it, unless it purges first.
        z.cmd("send rku purge dst=in.1 1 gb 33")
        z.proc.expect_exact("[RKU] 046")  # -1234 = $FB2E, byte 33 is $2E
        wait_value(z, "in.1", "46")
        # Board 2 listens at 9600 bit/s: a 19200 bit/s line does not reach it.
        z.cmd("send rku 2 d0")
        sim.wait_for("board 2 (9600 bit/s) cannot read a request sent at 19200 bit/s")
    finally:
        z.close()


def test_late_reply_is_never_taken_for_the_next_request(serial_board):
    sim, link = serial_board
    z = start("txconn txon tx rku232 %s 19200" % link, program=False)
    try:
        sim.send("word 1 32 -1234")
        sim.send("slow 400")
        sim.wait_for("replies wait 400 ms")
        z.cmd("send rku dst=in.1 1 gb 32")  # its reply comes after the 200 ms window
        sim.wait_for("rku> ")
        sim.send("slow 0")
        sim.wait_for("replies at once")
        # No PURGE word: the late reply waiting on the line is not the answer.
        z.cmd("send rku _BACK_ dst=in.2 1 gb 33")
        z.proc.expect_exact("[RKU] 046")  # -1234 = $FB2E, byte 33 is $2E
        wait_value(z, "in.2", "46")
        assert read_value(z, "in.1") == "0"
    finally:
        z.close()
