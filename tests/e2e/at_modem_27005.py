"""A GSM modem on a pseudo-terminal, written for the tests from 3GPP TS
27.005 (the AT commands of SMS in text and PDU mode) and TS 23.040 / 23.038
(the SMS-DELIVER PDU and the GSM 7-bit default alphabet), independently of
the program and of tools/modemsim. It keeps a store of received SMS that
the test fills, answers the commands a program uses to read and delete
them, and records every command it was given.

Options: refuse_csdh (answer AT+CSDH with ERROR, as modems without it do)."""
import os
import pty
import select
import threading
import time
import tty

# TS 23.038 6.2.1: the default alphabet, code 0 to 127 (0x1B is the escape).
GSM7 = ("@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
        "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\x1b\u00c6\u00e6\u00df\u00c9"
        " !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
        "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
        "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0")
assert len(GSM7) == 128
GSM7_EXT = {"\f": 0x0A, "^": 0x14, "{": 0x28, "}": 0x29, "\\": 0x2F, "[": 0x3C, "~": 0x3D, "]": 0x3E,
            "|": 0x40, "\u20ac": 0x65}
STATS = ["REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"]


def septets_of(text):
    out = []
    for ch in text:
        if ch in GSM7_EXT:
            out += [0x1B, GSM7_EXT[ch]]
        else:
            out.append(GSM7.index(ch))
    return out


def pack7(septets):
    """TS 23.038 6.1.2.1.1: septets packed into octets, low bits first."""
    value, bits, out = 0, 0, bytearray()
    for s in septets:
        value |= s << bits
        bits += 7
        while bits >= 8:
            out.append(value & 0xFF)
            value >>= 8
            bits -= 8
    if bits:
        out.append(value & 0xFF)
    return bytes(out)


def semi_octets(digits):
    """Digits two to an octet, the first in the low nibble, F filling."""
    if len(digits) % 2:
        digits += "F"
    return bytes(int(digits[i + 1] + digits[i], 16) for i in range(0, len(digits), 2))


def deliver_pdu(sender, text, stamp=(26, 12, 15, 8, 0, 1, 4)):
    """TS 23.040 9.2.2.1 SMS-DELIVER with the service-centre address in
    front (27.005 3.1); returns (hex PDU, TPDU length in octets)."""
    sca = bytes([0x07, 0x91]) + semi_octets("491720000009")
    number = sender.lstrip("+")
    tpdu = bytes([0x04, len(number), 0x91 if sender.startswith("+") else 0x81]) + semi_octets(number)
    septets = septets_of(text)
    yy, mo, dd, hh, mi, ss, tz = stamp
    scts = semi_octets("%02d%02d%02d%02d%02d%02d" % (yy, mo, dd, hh, mi, ss)) + semi_octets("%02d" % tz)
    tpdu += bytes([0x00, 0x00]) + scts + bytes([len(septets)]) + pack7(septets)
    return (sca + tpdu).hex().upper(), len(tpdu)


class AtModem:
    def __init__(self, link, refuse_csdh=False):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.link = link
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(self.slave), link)
        self.refuse_csdh = refuse_csdh
        self.lock = threading.Lock()
        self.store = {}          # index -> [stat, sender, text]
        self.commands = []       # every command line, in order
        self.deleted = []        # indices deleted, in order
        self.echo, self.cmgf, self.csdh = True, 0, 0
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # --- the test's side ---

    def receive(self, sender, text):
        """An SMS arrives: stored "REC UNREAD" in the lowest free slot."""
        with self.lock:
            index = 1
            while index in self.store:
                index += 1
            self.store[index] = ["REC UNREAD", sender, text]
            return index

    def stored(self):
        with self.lock:
            return {i: (s[1], s[2]) for i, s in self.store.items()}

    def seen(self, prefix):
        with self.lock:
            return [c for c in self.commands if c.upper().startswith(prefix.upper())]

    def close(self):
        self.stop = True
        self.thread.join(timeout=5)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        if os.path.lexists(self.link):
            os.unlink(self.link)

    # --- the modem ---

    def _write(self, text):
        os.write(self.master, text.encode("latin-1"))

    def _final(self, ok):
        self._write("\r\nOK\r\n" if ok else "\r\nERROR\r\n")

    def _run(self):
        line = b""
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.05)
                continue
            for b in data:
                ch = bytes([b])
                if self.echo:
                    os.write(self.master, ch)
                if ch == b"\r":
                    cmd = line.decode("latin-1").strip()
                    line = b""
                    if cmd:
                        with self.lock:
                            self.commands.append(cmd)
                            self._command(cmd)
                elif ch not in (b"\n", b"\x1a", b"\x1b"):
                    line += ch

    def _command(self, cmd):
        up = cmd.upper()
        if not up.startswith("AT"):
            return
        body = up[2:]
        arg = cmd.split("=", 1)[1] if "=" in cmd else ""
        if body == "":
            self._final(True)
        elif body in ("E0", "E1"):
            self.echo = body == "E1"
            self._final(True)
        elif body in ("+CMGF=0", "+CMGF=1"):
            self.cmgf = int(body[-1])
            self._final(True)
        elif body.startswith("+CSCS="):
            self._final(arg.strip('"').upper() in ("IRA", "GSM"))
        elif body.startswith("+CSDH"):
            if self.refuse_csdh:
                self._final(False)
            else:
                self.csdh = 1 if body.endswith("1") else 0
                self._final(True)
        elif body.startswith("+CMGL"):
            self._list(arg)
        elif body.startswith("+CMGD="):
            index = int(arg.split(",")[0]) if arg.split(",")[0].strip().isdigit() else -1
            if index in self.store:
                del self.store[index]
                self.deleted.append(index)
                self._final(True)
            else:
                self._write("\r\n+CMS ERROR: 321\r\n")
        else:
            self._final(False)

    def _list(self, arg):
        """27.005 3.4.2 +CMGL, text mode (CSDH=0 or 1) or PDU mode."""
        out = ""
        if self.cmgf == 1:
            want = arg.strip().strip('"').upper() or "REC UNREAD"
            if want not in STATS + ["ALL"]:
                self._write("\r\n+CMS ERROR: 302\r\n")
                return
            for i in sorted(self.store):
                stat, sender, text = self.store[i]
                if want != "ALL" and stat != want:
                    continue
                out += '\r\n+CMGL: %d,"%s","%s",,"26/12/15,08:00:01+04"' % (i, stat, sender)
                if self.csdh:
                    out += ",%d,%d" % (145 if sender.startswith("+") else 129, len(text))
                out += "\r\n" + text
                if stat == "REC UNREAD":
                    self.store[i][0] = "REC READ"
        else:
            want = arg.strip() or "0"
            if want not in ("0", "1", "2", "3", "4"):
                self._write("\r\n+CMS ERROR: 302\r\n")
                return
            for i in sorted(self.store):
                stat, sender, text = self.store[i]
                code = STATS.index(stat)
                if want != "4" and code != int(want):
                    continue
                pdu, length = deliver_pdu(sender, text)
                out += "\r\n+CMGL: %d,%d,,%d\r\n%s" % (i, code, length, pdu)
                if stat == "REC UNREAD":
                    self.store[i][0] = "REC READ"
        if out:
            out += "\r\n"
        self._write(out + "\r\nOK\r\n")
