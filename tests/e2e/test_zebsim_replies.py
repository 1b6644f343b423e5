"""The bus simulator answered byte for byte, without the program: packets
are framed here by the check-nibble and checksum rules of the ZEB packet
format, written out again in Python, and every expected answer is built
from the reply layouts (command code, sender, byte 6, data bytes, nibble
count). The framing itself is first checked against the published byte
examples, so neither side borrows the program's encoder or decoder."""
import os
import socket
import subprocess
import time

import pytest

BUILD = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
ZEBSIM = os.path.join(BUILD, "zebsim")

A1, A6, A7, B1 = 1, 6, 7, 9  # node indexes: D0 A1..A7 D8 B1..B7


def frame(body, level=0):
    """FA, last index, nibble count, code, check nibble, source, byte 6, data,
    F5: fills in the last index, the checksum (level 1) and the check nibble."""
    b = [0xFA, 0x00] + list(body) + [0xF5]
    if level == 1:
        b.pop()
        s = ((b[3] & 0x0F) + (b[5] & 0x7F) + b[6] + sum(b[7:])) % 256
        c = (256 - s) % 256
        if b[2] % 2:
            b[-1] |= c >> 4
            b.append((c & 0x0F) << 4)
        else:
            b.append(c)
        b[2] += 2
        b.append(0xF5)
    b[1] = (len(b) - 1) % 256
    v = (b[3] & 0x0F) ^ (b[5] >> 4) ^ (b[6] >> 4)
    if b[1] > 7 and b[2] > 4:
        for i in range(7, b[1]):
            v ^= (b[i] >> 4) ^ (b[i] & 0x0F)
    b[4] = v
    return bytes(b)


def pc(template, node, data_overrides=(), level=0):
    """A PC command from its template (nibble count, code, bytes 4.. n-2)
    with the destination node in the high nibble of byte 6."""
    b = list(template)
    b[4] = (node << 4) | (b[4] & 0x0F)
    for i, v in data_overrides:
        b[i - 2] = v  # byte i of the packet is index i - 2 of the body
    return frame(b, level)


def reply(code, sender, byte6, data, nibbles, level=0):
    return frame([nibbles, code, 0x00, sender << 4, byte6] + list(data), level)


def hexs(b):
    return " ".join("%02X" % x for x in b)


def test_framing_matches_the_published_examples():
    put_info = [0x05, 0x8A, 0x00, 0x00, 0x00, 0x20]
    assert hexs(pc(put_info, 15)) == "FA 08 05 8A 07 00 F0 20 F5"
    assert hexs(pc(put_info, 15, level=1)) == "FA 09 07 8A 0F 00 F0 2E 60 F5"
    set_cmd = [0x05, 0x86, 0x00, 0x00, 0x00, 0x00]
    assert hexs(pc(set_cmd, B1, [(7, 0x50)])) == "FA 08 05 86 0A 00 90 50 F5"
    assert hexs(pc(set_cmd, B1, [(7, 0x50)], level=1)) == "FA 09 07 86 01 00 90 51 A0 F5"
    assert hexs(frame([0x04, 0x80, 0x00, 0x8F, 0x8F])) == "FA 07 04 80 00 8F 8F F5"


class Bus:
    """zebsim on UDP with this test as the PC."""

    def __init__(self, devices):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(10)
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.proc = subprocess.Popen(
            [ZEBSIM, "--no-prompt", "--udp", str(self.port), "--peer", "127.0.0.1:%d" % self.sock.getsockname()[1],
             "--devices", devices], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        # Silence the interface's status packets: SETZEBNODE_8, answered by a
        # status packet at node D8.
        end = time.monotonic() + 10
        self.sock.settimeout(0.2)
        silent = False
        while not silent:
            assert time.monotonic() < end, "the simulator never went silent"
            self.sock.sendto(frame([0x06, 0x81, 0x00, 0x0F, 0x0F, 0x80]), ("127.0.0.1", self.port))
            again = time.monotonic() + 0.5
            while not silent and time.monotonic() < again:
                try:
                    got = self.sock.recv(100)
                except socket.timeout:
                    continue
                silent = len(got) == 7 and got[3] == 0x80 and got[5] == 0x80
        self.sock.settimeout(10)

    def control(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def ask(self, packet):
        self.sock.sendto(packet, ("127.0.0.1", self.port))
        return self.sock.recv(100)

    def send(self, packet):
        self.sock.sendto(packet, ("127.0.0.1", self.port))

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)
        self.sock.close()


@pytest.fixture
def bus():
    b = Bus("A1:DI,B1:DO,A7:IO")
    yield b
    b.close()


# Templates (nibble count, code, bytes 4 .. n-2) of the commands used here.
PUT_D = [0x06, 0x8C, 0x00, 0x00, 0x00, 0x00]
SETP = [0x0A, 0x8C, 0x00, 0x00, 0x00, 0xD0, 0x00, 0x00]
RESETP = [0x0A, 0x8C, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00]
WRITEP = [0x0A, 0x8C, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00]
PUT_PWM = [0x05, 0x8C, 0x00, 0x00, 0x00, 0x30]
SET_PWM = [0x12, 0x8C, 0x00, 0x00, 0x00, 0x50] + [0] * 6
PUT_PAR = [0x08, 0x8C, 0x00, 0x00, 0x00, 0x90, 0x00]
WRITE_PAR = [0x0A, 0x8C, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00]
PUT_DATA = [0x06, 0x8C, 0x00, 0x00, 0x00, 0x60]
PUT_DATAS = [0x07, 0x8C, 0x00, 0x00, 0x00, 0x60, 0x00]
WRITE_DATA = [0x26, 0x8C, 0x00, 0x00, 0x00, 0x80] + [0] * 16
PUT_CONFMODE = [0x04, 0x8D, 0x00, 0x00, 0x00]
ENTERCONFMODE = [0x13, 0x8D, 0x00, 0x00] + [0] * 9
PUT_WATCH = [0x04, 0x88, 0x00, 0x00, 0x00]
SYNC = [0x0A, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]
WRITE_NODE = [0x06, 0x8B, 0x00, 0x00, 0x00, 0x00]
WRITE_PCONF = [0x0D, 0x8B, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00]
SET_CRC = [0x08, 0x8C, 0x00, 0x00, 0x00, 0x10, 0x00]
SET = [0x05, 0x86, 0x00, 0x00, 0x00, 0x00]
PUT_IO = [0x04, 0x83, 0x00, 0x00, 0x00]

IO_DIALOGUE = [
    # (what, command, expected answer or None for no answer)
    ("all pins digital outputs", pc(PUT_D, A7), reply(0x0C, A7, 0, [0x20, 0, 0, 0, 0, 0, 0, 0, 0], 22)),
    ("no reverse pins", pc(PUT_D, A7, [(7, 0x05)]), reply(0x0C, A7, 0, [0x25, 0, 0, 0, 0, 0, 0, 0, 0], 22)),
    # SETP A7 P345: P3..P5 are byte 9 bits 0..2; confirmed in the same layout.
    ("SETP P3 P4 P5", pc(SETP, A7, [(9, 0x07)]), reply(0x0C, A7, 0, [0xD0, 0x00, 0x07], 10)),
    # GET_D1: P3..P8 in byte 8 bits 0..5, P9 byte 8 bit 7, P0..P2 byte 9 bits 5..7.
    ("pins read back", pc(PUT_D, A7, [(7, 0x01)]), reply(0x0C, A7, 0, [0x21, 0x07, 0x00], 9)),
    ("RESETP P4", pc(RESETP, A7, [(9, 0x02)]), reply(0x0C, A7, 0, [0xE0, 0x00, 0x02], 10)),
    ("P4 is off", pc(PUT_D, A7, [(7, 0x01)]), reply(0x0C, A7, 0, [0x21, 0x05, 0x00], 9)),
    # WRITEP A7 P0=1 P9=1: P0 byte 8 0x04, P9 byte 9 0x80; every other pin off.
    ("WRITEP P0=1 P9=1", pc(WRITEP, A7, [(8, 0x04), (9, 0x80)]), reply(0x0C, A7, 0, [0xF0, 0x04, 0x80], 10)),
    ("P0 and P9 on", pc(PUT_D, A7, [(7, 0x01)]), reply(0x0C, A7, 0, [0x21, 0x80, 0x20], 9)),
    # GET_D2: P0..P2 byte 13 bits 5..7, P9 byte 9 bit 7, PA1 = 1234 = 0x4D2 in
    # bytes 10 and 11 (low nibble).
    ("analog pins 0..2", pc(PUT_D, A7, [(7, 0x02)]), reply(0x0C, A7, 0, [0x22, 0, 0x80, 0xD2, 0x04, 0, 0x20], 18)),
    ("analog pins 4..6", pc(PUT_D, A7, [(7, 0x03)]), reply(0x0C, A7, 0, [0x23, 0, 0x80, 0, 0, 0, 0x20], 18)),
    ("PWM all zero", pc(PUT_PWM, A7), reply(0x0C, A7, 0, [0x40, 0, 0, 0, 0, 0, 0], 18)),
    ("SET_PWM O2_10_100 (no answer)", pc(SET_PWM, A7, [(7, 0x52), (10, 10), (11, 100)]), None),
    ("PWM2 set", pc(PUT_PWM, A7), reply(0x0C, A7, 0, [0x40, 0, 0, 10, 100, 0, 0], 18)),
    ("PAR5 zero", pc(PUT_PAR, A7, [(8, 5)]), reply(0x0C, A7, 0, [0xA0, 5, 0], 10)),
    ("WRITE_PAR 5 200 (no answer)", pc(WRITE_PAR, A7, [(8, 5), (9, 200)]), None),
    ("PAR5 is 200", pc(PUT_PAR, A7, [(8, 5)]), reply(0x0C, A7, 0, [0xA0, 5, 200], 10)),
    ("WRITE_DATA 3 \"HI (no answer)", pc(WRITE_DATA, A7, [(7, 0x83), (8, 0x48), (9, 0x49)]), None),
    ("block 3 as numbers", pc(PUT_DATA, A7, [(7, 0x63)]), reply(0x0C, A7, 0, [0x73, 0x48, 0x49] + [0] * 14, 38)),
    ("block 3 as text", pc(PUT_DATAS, A7, [(7, 0x63)]), reply(0x0C, A7, 0, [0x73, 0x48, 0x49] + [0] * 15, 39)),
    # An I/O device has pins, not output channels: SET and PUT_IO go unanswered.
    ("SET A7 O1 (no answer)", pc(SET, A7, [(7, 0x10)]), None),
    ("PUT_IO A7 (no answer)", pc(PUT_IO, A7), None),
    # GET_CONFMODE: byte 6 bit 7 configuration mode, bits 4..6 the check level.
    ("not in configuration mode", pc(PUT_CONFMODE, A7), reply(0x0E, A7, 0x00, [], 4)),
    ("ENTERCONFMODE with 000000000000000", pc(ENTERCONFMODE, A7), None),
    ("in configuration mode", pc(PUT_CONFMODE, A7), reply(0x0E, A7, 0x80, [], 4)),
    # WRITE_PCONF A7 P3DI P5AI: P3 digital byte 10 0x10, P5 digital byte 10
    # 0x40 and analog byte 11 0x40. Confirmed with code 0x0B.
    ("WRITE_PCONF P3DI P5AI", pc(WRITE_PCONF, A7, [(10, 0x50), (11, 0x40)]),
     reply(0x0B, A7, 0x00, [0x50, 0x00, 0x00, 0x50, 0x40], 13)),
    # GET_D0 in the configuration-word layout: P3 bit 8, P5 bit 10.
    ("P3 and P5 are inputs", pc(PUT_D, A7), reply(0x0C, A7, 0, [0x20, 0x00, 0x05, 0x00, 0x04, 0, 0, 0, 0], 22)),
    # SETP on an input pin acts only on the output pins named.
    ("SETP P3 P4 sets only P4", pc(SETP, A7, [(9, 0x03)]), reply(0x0C, A7, 0, [0xD0, 0x00, 0x02], 10)),
    # WRITE_NODE A7 A6: confirmed from A7, then the device answers at A6.
    ("WRITE_NODE A6", pc(WRITE_NODE, A7, [(7, A6)]), reply(0x0B, A7, 0x00, [A6], 6)),
    ("answers at A6", pc(PUT_CONFMODE, A6), reply(0x0E, A6, 0x80, [], 4)),
    ("nothing at A7 any more", pc(PUT_CONFMODE, A7), None),
    # SET_CRC A6 1 (byte 8 = 0x11): from then on only checksummed packets count.
    ("SET_CRC 1 (no answer)", pc(SET_CRC, A6, [(8, 0x11)]), None),
    ("level 1 answer", pc(PUT_CONFMODE, A6, level=1), reply(0x0E, A6, 0x90, [], 4, level=1)),
    ("packet without checksum refused", pc(PUT_CONFMODE, A6), None),
    ("level 1 data reply", pc(PUT_PAR, A6, [(8, 5)], level=1), reply(0x0C, A6, 0, [0xA0, 5, 200], 10, level=1)),
]


def test_io_device_answers_as_the_reply_layouts_say(bus):
    # The simulator's own control line sets analog input P1 to 1234; it
    # travels on another channel, so wait until the device reports it.
    bus.control("analog A7 1 1234")
    end = time.monotonic() + 10
    while bus.ask(pc(PUT_D, A7, [(7, 0x02)])) != reply(0x0C, A7, 0, [0x22, 0, 0, 0xD2, 0x04, 0, 0], 18):
        assert time.monotonic() < end, "analog value never set"
        time.sleep(0.05)
    marker = pc(PUT_CONFMODE, B1)  # answered by B1: shows that nothing came before it
    for what, command, expected in IO_DIALOGUE:
        if expected is None:
            bus.send(command)
            got = bus.ask(marker)
            assert got == reply(0x0E, B1, 0x00, [], 4), "%s: %s" % (what, hexs(got))
        else:
            got = bus.ask(command)
            assert got == expected, "%s: got %s, expected %s" % (what, hexs(got), hexs(expected))


def test_output_device_and_watch_at_both_check_levels(bus):
    # SET B1 O13 exactly as published; the answer is GET_IO with O1 and O3 on
    # (byte 6 bits 4 and 6, direction OUT).
    assert bus.ask(bytes.fromhex("FA0805860A009050F5")) == reply(0x04, B1, 0x50, [], 4)
    bus.send(pc(SET_CRC, B1, [(8, 0x11)]))
    assert bus.ask(bytes.fromhex("FA09078601009051A0F5")) == reply(0x04, B1, 0x50, [], 4, level=1)
    assert bus.ask(pc(PUT_CONFMODE, B1, level=1)) == reply(0x0E, B1, 0x10, [], 4, level=1)
    # SYNC MONDAY 18:23:45 sets the watch of the input device; GET_WATCH
    # gives the weekday in byte 6 and BCD hours, minutes, seconds.
    bus.send(frame([0x0A, 0x88, 0x00, 0x00, 0x10, 0x18, 0x23, 0x45]))
    got = bus.ask(pc(PUT_WATCH, A1))
    assert 0x45 <= got[9] <= 0x49, hexs(got)
    assert got == reply(0x08, A1, 0x10, [0x18, 0x23, got[9], 0x00], 11), hexs(got)
    # Output devices have no watch.
    bus.send(pc(PUT_WATCH, B1, level=1))
    assert bus.ask(pc(PUT_CONFMODE, A1)) == reply(0x0E, A1, 0x00, [], 4)
