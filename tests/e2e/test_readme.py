"""The README's examples run as written.

Every indented code block of README.md is one case. The line
`<!-- readme-test: KIND options -->` right before a block (blank lines may
stand between) says how to run it:

  skip REASON      not commands to run here (set-up, a file list, a format)
  prompt [ini=F]   every line typed at one fresh installation's prompt
                   (F: a start-up macro from the repository)
  pair [ports=..] [hosts=..]
                   lines after "# installation A" / "# installation B" go to
                   two installations; the hosts become 127.0.0.1
  session NAME [ports=..] [paths=..] [wait=DIM:text[:count]] [expect=t1,t2]
                   blocks with the same NAME run one after the other as one
                   story of terminals: "# terminal N" switches terminal,
                   `run/zolma` starts the program (its indented lines are
                   typed at its prompt), `build/<simulator>` starts a
                   simulator (later lines of that terminal are typed into
                   it), `mosquitto -p N &` starts a broker, `printf ... >
                   run/F` writes a file, mosquitto_sub runs in the background
                   and mosquitto_pub at once

Options: ports= and paths= are replaced by free ports and private paths;
in option values "_" stands for a blank. In the blocks, a line "# -> "text""
waits for text in the current terminal; a command ending in "# -> word" is
repeated until word is among the words of its answer. Any other "#" starts a
comment. A typed line must not answer with an error message.

A block without a marker is reported as skipped (so a section added without
one shows up in the test report, but does not fail it).
"""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from zolma_harness import STATUS, TIMEOUT, Zolma

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
README = os.path.join(ROOT, "README.md")
BUILD = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(ROOT, "build"))
ERROR = re.compile(r"err\.\d+:|\.\.\.error|load error|_ERR_|no exists|not valid")
MARKER = re.compile(r"^<!--\s*readme-test:\s*(.*?)\s*-->\s*$")
KEY = "readme-test-key"
# What a session line may start with besides a line typed into a program.
SHELL = ("mosquitto", "printf ", "run/", "build/")


def readme_blocks(path=README):
    """[(line number, marker words or None, [lines])] of every indented block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, i, marker, fence = [], 0, None, False
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            fence = not fence
        m = MARKER.match(line)
        if m:
            marker = m.group(1).split()
            i += 1
            continue
        starts = (not fence and line.startswith("    ") and line.strip() and (i == 0 or not lines[i - 1].strip())
                  and not lines[i - 1].lstrip().startswith(("-", "*")))
        if starts:
            body, j = [], i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                body.append(lines[j])
                j += 1
            while body and not body[-1].strip():
                body.pop()
            blocks.append((i + 1, marker, body))
            marker = None
            i = j
            continue
        if line.strip():
            marker = None if not line.lstrip().startswith("<!--") else marker
        i += 1
    return blocks


def options(words):
    out = {}
    for w in words:
        k, eq, v = w.partition("=")
        if eq:
            out[k] = v
    return out


def free_port(kind=socket.SOCK_DGRAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def split_comment(text):
    """(command, expected word or None): "# -> w" expects w, other "#"
    and a second column after two blanks are comments."""
    expect = None
    m = re.search(r"\s#\s*->\s*(\S+)\s*$", text)
    if m:
        expect = m.group(1)
    text = re.split(r"\s+#", " " + text, maxsplit=1)[0].strip()
    text = re.split(r"\s{2,}", text, maxsplit=1)[0]
    return text, expect


def quoted(text):
    m = re.search(r'"([^"]+)"', text)
    return m.group(1) if m else text.strip()


class Program:
    """The program at a prompt: lines typed, answers checked for errors."""

    def __init__(self, z):
        self.z = z
        z.wait_prompt()

    def type(self, raw):
        line, expect = split_comment(raw)
        if not line:
            return ""
        if line.lower() == "quit":
            self.z.proc.send("quit\r")
            self.z.proc.expect(r"Exit \? \(Y/N\)")
            self.z.proc.send("y\r")
            self.z.proc.expect(pexpect_eof())
            return ""
        end = time.time() + 40
        while True:
            out = self.send(line)
            assert not ERROR.search(out), "%r answered with an error:\n%s" % (line, out)
            if expect is None or expect in out.split():
                return out
            assert time.time() < end, "%r never answered %r:\n%s" % (line, expect, out)
            time.sleep(0.2)

    def send(self, line):
        p = self.z.proc
        p.send(line + "\r")
        out = ""
        # A secret asked with _ASK_ is typed like a person would.
        while True:
            i = p.expect([STATUS, r"\.\.\.insert \S+ \S+ \S+: "])
            out += p.before
            if i == 0:
                return out
            p.send(KEY + "\r")

    def expect_text(self, text):
        self.z.proc.expect(re.escape(text), timeout=60)


def pexpect_eof():
    import pexpect
    return pexpect.EOF


class Background:
    """A process of a terminal whose output is collected."""

    def __init__(self, args, stdin=False, cwd=None):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1, cwd=cwd)
        self.out = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.out.append(line.rstrip("\n"))
                self.cond.notify_all()

    def type(self, raw):
        line, _ = split_comment(raw)
        if line:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()

    def expect_text(self, text, timeout=60):
        text = text[5:] if text.startswith("sim> ") else text
        end = time.time() + timeout
        with self.cond:
            while not any(text in l for l in self.out):
                assert time.time() < end, "%r never came:\n%s" % (text, "\n".join(self.out[-30:]))
                self.cond.wait(0.2)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Story:
    """The terminals, files and peers of one session or pair."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="zolma_readme_")
        self.subs = []  # (regex, replacement) applied to every line
        self.terminals = {}  # name -> Program | Background
        self.extra = []  # background processes without a terminal of their own
        self.installations = []
        self.run_dir = None

    def substitute(self, opts):
        for p in filter(None, opts.get("ports", "").split(",")):
            if not any(r.pattern == r"\b%s\b" % p for r, _ in self.subs):
                self.subs.append((re.compile(r"\b%s\b" % p), str(free_port(socket.SOCK_STREAM))))
        for p in filter(None, opts.get("paths", "").split(",")):
            self.subs.append((re.compile(re.escape(p)), os.path.join(self.tmp, os.path.basename(p))))
        for h in filter(None, opts.get("hosts", "").split(",")):
            self.subs.append((re.compile(re.escape(h)), "127.0.0.1"))

    def apply(self, line):
        for r, v in self.subs:
            line = r.sub(v, line)
        return line

    def installation(self, ini=None):
        z = Zolma(ini=ini, start=False)
        self.installations.append(z)
        return z

    def close(self):
        for t in list(self.terminals.values()) + self.extra:
            if isinstance(t, Background):
                t.close()
        for z in self.installations:
            z.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def start_broker(story, port):
    conf = os.path.join(story.tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
    b = Background(["mosquitto", "-c", conf])
    story.extra.append(b)
    end = time.time() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", int(port)), timeout=1).close()
            return
        except OSError:
            assert time.time() < end, "mosquitto did not start:\n" + "\n".join(b.out)
            time.sleep(0.05)


def run_session_block(story, body, opts):
    story.substitute(opts)
    term = "1"
    program_indent = None
    for raw in body:
        if not raw.strip():
            continue
        line = story.apply(raw)
        indent = len(line) - len(line.lstrip())
        text = line.strip()
        if text.startswith("#"):
            m = re.match(r"#\s*terminal (\d+)", text)
            if m:
                term = m.group(1)
                program_indent = None
            elif re.match(r"#\s*->", text):
                story.terminals[term].expect_text(quoted(text))
            continue
        current = story.terminals.get(term)
        command, _ = split_comment(text)
        if isinstance(current, Program) and (
                (program_indent is not None and indent > program_indent) or not command.startswith(SHELL)):
            current.type(text)
            continue
        if isinstance(current, Background) and current.proc.stdin:
            current.type(text)
            continue
        if story.run_dir is None:
            story.run_dir = story.installation()
        run = story.run_dir.dir + "/"
        m = re.match(r"mosquitto -p (\d+) &$", command)
        if m:
            start_broker(story, m.group(1))
        elif command.startswith("printf ") and "> run/" in command:
            subprocess.run(["bash", "-c", command.replace("run/", run)], check=True, timeout=30)
        elif command == "run/zolma":
            story.run_dir.start()
            story.terminals[term] = Program(story.run_dir)
            program_indent = indent
        elif command.startswith("build/"):
            args = command.split()
            story.terminals[term] = Background([os.path.join(BUILD, args[0][6:])] + args[1:], stdin=True)
        elif command.startswith("mosquitto_sub "):
            story.terminals[term] = Background(["bash", "-c", "exec " + command])
        elif command.startswith("mosquitto_pub "):
            subprocess.run(["bash", "-c", command], check=True, timeout=30)
        else:
            raise AssertionError("no way to run %r: mark the block (see tests/e2e/test_readme.py)" % command)
    wait = opts.get("wait")
    if wait:
        dim, text, *count = wait.replace("_", " ").split(":")
        need = int(count[0]) if count else 1
        z = next(t for t in story.terminals.values() if isinstance(t, Program))
        end = time.time() + 60
        while z.send("dimnew list=" + dim).count(text) < need:
            assert time.time() < end, "%s never showed %r" % (dim, text)
            time.sleep(0.2)
    for text in filter(None, opts.get("expect", "").split(",")):
        text = text.replace("_", " ")
        outputs = [t for t in story.terminals.values() if isinstance(t, Background)]
        end = time.time() + 60
        while not any(any(text in l for l in t.out) for t in outputs):
            assert time.time() < end, "%r never came" % text
            time.sleep(0.2)


def run_pair(body, opts):
    story = Story()
    try:
        story.substitute(opts)
        programs = {}
        target = None
        for raw in body:
            line = story.apply(raw).strip()
            if not line:
                continue
            m = re.match(r"#\s*installation (\w)", line)
            if m:
                target = m.group(1)
                if target not in programs:
                    z = story.installation()
                    z.start()
                    programs[target] = Program(z)
                continue
            if line.startswith("#"):
                continue
            assert target, "a line before the first '# installation X'"
            programs[target].type(line)
    finally:
        story.close()


def run_prompt(body, opts):
    ini = None
    if "ini" in opts:
        ini = open(os.path.join(ROOT, opts["ini"]), encoding="latin-1").read()
    z = Zolma(ini=ini)
    try:
        p = Program(z)
        for raw in body:
            if raw.strip() and not raw.strip().startswith("#"):
                p.type(raw.strip())
    finally:
        z.close()


BLOCKS = readme_blocks()
SESSIONS = {}
for _n, _m, _b in BLOCKS:
    if _m and _m[0] == "session":
        SESSIONS.setdefault(_m[1], []).append((_n, _m, _b))


def block_id(block):
    n, marker, body = block
    return "line%d-%s" % (n, marker[0] if marker else "unmarked")


@pytest.mark.parametrize("block", [b for b in BLOCKS if not (b[1] and b[1][0] == "session")], ids=block_id)
def test_readme_block(block):
    n, marker, body = block
    if not marker:
        pytest.skip("README line %d: block without a readme-test marker: %r" % (n, body[0].strip()))
    kind, opts = marker[0], options(marker[1:])
    if kind == "skip":
        pytest.skip(" ".join(marker[1:]))
    elif kind == "prompt":
        run_prompt(body, opts)
    elif kind == "pair":
        run_pair(body, opts)
    else:
        raise AssertionError("README line %d: unknown readme-test kind %r" % (n, kind))


@pytest.mark.parametrize("name", sorted(SESSIONS))
def test_readme_session(name):
    story = Story()
    try:
        for n, marker, body in SESSIONS[name]:
            run_session_block(story, body, options(marker[2:]))
    finally:
        story.close()


def test_every_marker_belongs_to_a_block_and_names_a_kind():
    """A marker separated from its block (a paragraph added between) would
    silently stop running that block."""
    text = open(README, encoding="utf-8").read().split("\n")
    marked = {n for n, m, _ in BLOCKS if m}
    markers = [i + 1 for i, l in enumerate(text) if MARKER.match(l)]
    assert len(markers) == len(marked), "a readme-test marker does not stand right before a block"
    for n, m, _ in BLOCKS:
        if m:
            assert m[0] in ("skip", "prompt", "pair", "session"), (n, m)
