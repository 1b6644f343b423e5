"""Drives the real zolma binary through a pseudo-terminal, as a person would."""
import os
import re
import shutil
import socket
import tempfile
import time

import pexpect

ZOLMA_BIN = os.environ.get("ZOLMA_BIN", os.path.join(os.path.dirname(__file__), "../../build/zolma"))
# Sanitizer builds are slow to start and to run.
TIMEOUT = float(os.environ.get("ZOLMA_E2E_TIMEOUT", "30"))


def _sanitizer():
    """The sanitizer the program under test was built with ("" for none)."""
    cache = os.path.join(os.environ.get("ZOLMA_BUILD_DIR", ""), "CMakeCache.txt")
    try:
        with open(cache) as f:
            m = re.search(r"^ZOLMA_SANITIZE:\w+=(\w*)$", f.read(), re.M)
        value = m.group(1) if m else ""
        return value if value.lower() in ("address", "thread") else ""
    except OSError:
        return ""


# Sanitizer builds run several times slower and use several times the
# memory: bounds on speed and memory that the plain build must meet are
# loosened for them (the plain suite keeps them strict).
SANITIZER = _sanitizer()
STATUS = re.compile(r"\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}( UTC)? > \r\n")


class Zolma:
    """One installation: a temporary directory holding a copy of the program
    and its files, and the running program in a pseudo-terminal."""

    def __init__(self, ini=None, args=(), files=None, name="zolma", start=True, env=None):
        # The program shows its start-up logo when a display is there; tests
        # run without one unless they pass their own environment.
        self.env = env if env is not None else {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.dir = tempfile.mkdtemp(prefix="zolma_e2e_")
        self.path = os.path.join(self.dir, name)
        shutil.copy(ZOLMA_BIN, self.path)
        if ini is not None:
            self.write("zolma.ini", ini)
        for fname, content in (files or {}).items():
            self.write(fname, content)
        self.proc = None
        if start:
            self.start(args)

    def write(self, fname, content):
        with open(os.path.join(self.dir, fname), "w", encoding="latin-1") as f:
            f.write(content)
        return os.path.join(self.dir, fname)

    def start(self, args=()):
        self.proc = pexpect.spawn(self.path, list(args), cwd="/", encoding="latin-1",
                                  dimensions=(50, 200), timeout=TIMEOUT, env=self.env)
        return self

    def wait_prompt(self):
        """Waits for the next prompt status line; returns what came before it."""
        self.proc.expect(STATUS)
        return self.proc.before

    def cmd(self, line):
        """Types a line and returns everything printed up to the next prompt."""
        self.proc.send(line + "\r")
        return self.wait_prompt()

    def close(self):
        if self.proc is not None and self.proc.isalive():
            self.proc.terminate(force=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def free_udp_port():
    """A UDP port on loopback that nobody uses at this moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lines(text):
    return [l for l in text.replace("\r", "").split("\n")]


def wait_value(z, address, expected, seconds=40):
    """Reads `address` until `expected` is among the words of the answer."""
    end = time.time() + seconds
    out = ""
    while time.time() < end:
        out = z.cmd("read " + address)
        if expected in out.split():
            return
        time.sleep(0.2)
    raise AssertionError("%s never became %s:\n%s" % (address, expected, out))


def wait_listing(z, text, dim="L", seconds=40):
    """Lists `dim` until `text` appears in the listing; returns the listing."""
    end = time.time() + seconds
    out = ""
    while time.time() < end:
        out = z.cmd("dimnew list=" + dim)
        if text in out:
            return out
        time.sleep(0.2)
    raise AssertionError("%r never appeared in the listing:\n%s" % (text, out))
