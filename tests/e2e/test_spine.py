"""The console, dispatcher, macros, flags and exit at the real prompt."""
import os
import signal
import subprocess
import threading
import time

import pexpect
import pytest

from zolma_harness import STATUS, TIMEOUT, Zolma


@pytest.fixture
def z():
    inst = Zolma(ini="start-up macro\n\\\\\\printline ini ran\n")
    inst.wait_prompt()
    yield inst
    inst.close()


def test_startup_runs_ini_and_shows_banner():
    inst = Zolma(ini="\\\\\\printline ini ran\n")
    try:
        out = inst.wait_prompt()
        assert "|             Corvantix              |" in out
        assert 'Init "zolma" ...' in out
        assert '... set current directory "%s"' % inst.dir in out
        assert inst.path.upper() in out
        assert "...loading macro file %s/zolma.ini ..." % inst.dir in out
        assert "ini ran" in out
        assert '[ZOLMA_V3.5] (press "? ENTER" for help)' in out
    finally:
        inst.close()


def test_program_named_e_runs_ini_silently():
    inst = Zolma(ini="\\\\\\printline ini ran\n", name="zolma_v3.5_e.bin")
    try:
        out = inst.wait_prompt()
        assert "...loading macro file" not in out
        assert "ini ran" not in out
    finally:
        inst.close()


def test_unknown_word_parameter_error_and_help(z):
    out = z.cmd("foo")
    assert "Invalid command\r\n > FOO\r\n" in out
    out = z.cmd("flag xyz")
    assert 'FLAG err.1: parameter "XYZ" not valid.' in out
    out = z.cmd("flag help")
    assert "Help: FLAG\r\n----------\r\n" in out
    out = z.cmd("?")
    assert "To get some help type the commands" in out


def test_substitutions_symbols_and_nosub(z):
    z.write("s.sub", ">>>printline\n\\\\\\pl\n")
    z.write("s.sym", ">>>WORLD\n\\\\\\earth\n")
    z.cmd("loadsub file=s.sub")
    z.cmd("loadsym file=s.sym")
    out = z.cmd("pl hello earth")
    assert "hello WORLD\r\n" in out
    out = z.cmd("NOSUB pl hello earth")
    assert "Invalid command\r\n > PL" in out


def test_macro_nesting_and_flags(z):
    z.write("self.mac", "\\\\\\printline deeper\n\\\\\\macro fl=V file=self.mac\n")
    out = z.cmd("macro fl=V file=self.mac")
    assert out.count("deeper\r\n") == 5
    assert " !!! macro skipped !!!" in out
    z.cmd("flag echo_off")
    out = z.cmd("printline silent")
    assert "silent\r\n" not in out.split("printline silent", 1)[-1]
    z.cmd("flag echo_on")
    out = z.cmd("flag info")
    assert "Flags:\r\nECHO ON\r\nBINECHO OFF\r\nMENU OFF" in out


def test_history_and_editing_keys(z):
    z.cmd("printline first")
    z.cmd("printline second")
    # Up arrow twice brings back "printline first"; edit it with Home and Delete.
    z.proc.send("\x1b[A")
    z.proc.send("\x1b[A")
    z.proc.send("\x1b[H")  # Home
    for _ in range(10):
        z.proc.send("\x1b[3~")  # Delete "printline "
    z.proc.send("printline X")
    out = z.cmd("")
    assert "Xfirst\r\n" in out
    # Alt letters do the same as the special keys.
    z.proc.send("abc")
    z.proc.send("\x1bh")  # Alt-H: Home
    z.proc.send("printline ")
    out = z.cmd("")
    assert "abc\r\n" in out


def test_exit_answered_n_then_y(z):
    z.proc.send("quit\r")
    z.proc.expect_exact("Exit ? (Y/N) ")
    z.proc.send("n\r")
    z.wait_prompt()
    z.proc.send("quit\r")
    z.proc.expect_exact("Exit ? (Y/N) ")
    z.proc.send("y\r")
    z.proc.expect_exact("ZOLMA session end.")
    z.proc.expect(pexpect.EOF)


def test_quit_fl_e_ends_without_asking(z):
    start = time.time()
    z.proc.send("quit fl=e\r")
    z.proc.expect(pexpect.EOF)
    assert time.time() - start >= 1.0
    assert "Exit ?" not in z.proc.before


def test_help_argument_ends_at_once():
    inst = Zolma(ini="\\\\\\printline ini ran\n", start=False)
    try:
        out = subprocess.run([inst.path, "--help"], capture_output=True, text=True, timeout=TIMEOUT).stdout
        assert "ZOLMA_V3.5 help:" in out
        # The options of our own are named too.
        assert "  --dir=PATH " in out and "  --attach[=PATH] " in out
        assert "ini ran" not in out
        assert "Init " not in out
    finally:
        inst.close()


def _cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        return sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13])


def test_piped_input_runs_lines_and_idles_at_end():
    inst = Zolma(ini="", start=False)
    try:
        p = subprocess.Popen([inst.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        p.stdin.write("printline piped\nflag info\n")
        p.stdin.close()
        time.sleep(1.5)
        assert p.poll() is None, "keeps running at end of input"
        before = _cpu_ticks(p.pid)
        time.sleep(2)
        used = _cpu_ticks(p.pid) - before
        assert used < 40, "ticks used in 2 s while idle: %d" % used
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=TIMEOUT)
        out = p.stdout.read()
        assert "piped\n" in out
        assert "ECHO ON" in out
        assert p.returncode == 0
    finally:
        inst.close()


def _peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def test_piped_line_beyond_the_text_limit_is_dropped_with_a_line():
    """A 100 MB line on standard input is not kept: it is dropped as it
    arrives, the program says so, and the lines around it run."""
    inst = Zolma(ini="", start=False)
    try:
        p = subprocess.Popen([inst.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        got = bytearray()
        after = threading.Event()

        def read():
            for line in p.stdout:
                got.extend(line)
                if line.startswith(b"after"):
                    after.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        p.stdin.write(b"printline before\n")
        chunk = b"x" * (1 << 20)
        for _ in range(100):
            p.stdin.write(chunk)
        p.stdin.write(b"\nprintline after\n")
        p.stdin.close()
        assert after.wait(TIMEOUT), "the line after the long one ran"
        peak = _peak_rss_kb(p.pid)
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=TIMEOUT)
        reader.join(TIMEOUT)
        text = got.decode("latin-1")
        assert "before\n" in text and "after\n" in text
        assert "...line longer than 1048576 characters dropped" in text
        assert "x" * 1000 not in text
        assert peak < 300 * 1024, "peak resident size %d kB" % peak
    finally:
        inst.close()


def _stty_after(inst, action):
    out_file = os.path.join(inst.dir, "stty.txt")
    shell = pexpect.spawn("/bin/sh", ["-c", "'%s'; stty -a > '%s'" % (inst.path, out_file)],
                          encoding="latin-1", timeout=TIMEOUT, dimensions=(50, 200))
    shell.expect(STATUS)
    action(shell)
    shell.expect(pexpect.EOF)
    with open(out_file) as f:
        return f.read()


@pytest.mark.parametrize("how", ["quit", "sigterm", "sighup"])
def test_terminal_restored_after_exit_and_signals(how):
    inst = Zolma(ini="", start=False)
    try:
        def act(shell):
            if how == "quit":
                shell.send("quit fl=e\r")
                return
            pid = int(subprocess.check_output(["pgrep", "-P", str(shell.pid)]).split()[0])
            os.kill(pid, signal.SIGTERM if how == "sigterm" else signal.SIGHUP)
        settings = _stty_after(inst, act)
        words = settings.replace(";", " ").split()
        assert "icanon" in words and "echo" in words, settings
    finally:
        inst.close()


@pytest.mark.parametrize("arg", ["0", "-5", "abc"])
def test_sole_number_zero_and_bad_values_do_not_wait(arg):
    inst = Zolma(ini="", args=[arg])
    try:
        out = inst.wait_prompt()
        assert "...waiting" not in out
    finally:
        inst.close()
