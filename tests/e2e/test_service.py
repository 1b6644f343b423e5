"""The program as an unattended service: --dir, the notify protocol of the
service manager (a real datagram socket as NOTIFY_SOCKET), stop signals, the
remote console on its Unix socket (real clients: `zolma --attach`), the unit
file and the Debian package."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pexpect
import pytest

from zolma_harness import STATUS, TIMEOUT, ZOLMA_BIN, Zolma, lines

SOURCE_DIR = os.environ.get("ZOLMA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD_DIR = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))


def wait_for(cond, what, timeout=TIMEOUT):
    end = time.time() + timeout
    while not cond():
        assert time.time() < end, "timed out waiting for " + what
        time.sleep(0.05)


class NotifySocket:
    """The service manager's end of the notify protocol."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zolma_notify_")
        self.path = os.path.join(self.dir, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.messages = []

    def wait_count(self, word, count, timeout=TIMEOUT):
        end = time.time() + timeout
        while sum(word in m for m in self.messages) < count:
            left = end - time.time()
            assert left > 0, "fewer than %d %s among %r" % (count, word, self.messages)
            self.sock.settimeout(left)
            try:
                self.messages.append(self.sock.recv(4096).decode())
            except socket.timeout:
                pass

    def wait(self, word, timeout=TIMEOUT):
        self.wait_count(word, 1, timeout)

    def close(self):
        self.sock.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def attach(z):
    c = pexpect.spawn(ZOLMA_BIN, ["--attach=" + os.path.join(z.dir, "console.sock")],
                      encoding="latin-1", timeout=TIMEOUT, dimensions=(50, 200))
    c.expect("attached to ZOLMA")
    c.expect(STATUS)
    return c


def client_cmd(c, line):
    c.sendline(line)
    c.expect(STATUS)
    return c.before


def test_dir_option_makes_the_installation_directory():
    inst = tempfile.mkdtemp(prefix="zolma_inst_")
    with open(os.path.join(inst, "zolma.ini"), "w") as f:
        f.write("\\\\\\printline started from the installation directory\n")
    z = Zolma(args=["--dir=" + inst])
    try:
        out = z.wait_prompt()
        assert '... set current directory "%s"' % os.path.realpath(inst) in out
        assert "started from the installation directory" in out
        # The console socket lives in the installation directory, not beside the program.
        assert os.path.exists(os.path.join(inst, "console.sock"))
        assert not os.path.exists(os.path.join(z.dir, "console.sock"))
    finally:
        z.close()
        shutil.rmtree(inst, ignore_errors=True)


def test_without_new_options_the_start_is_unchanged():
    z = Zolma(ini="\\\\\\printline plain start\n")
    try:
        out = z.wait_prompt()
        assert '... set current directory "%s"' % os.path.realpath(z.dir) in out
        assert "plain start" in out
    finally:
        z.close()


def test_notify_ready_watchdog_and_stopping():
    ns = NotifySocket()
    z = Zolma(start=False)
    try:
        env = dict(os.environ, NOTIFY_SOCKET=ns.path, WATCHDOG_USEC="400000")
        z.proc = pexpect.spawn(z.path, [], cwd="/", env=env, encoding="latin-1",
                               dimensions=(50, 200), timeout=TIMEOUT)
        z.wait_prompt()
        ns.wait("READY=1")
        # Pings go on while the program is healthy (every half interval).
        ns.wait_count("WATCHDOG=1", 3)
        z.proc.send("quit\r")
        z.proc.expect(r"Exit \? \(Y/N\) ")
        z.proc.send("Y\r")
        ns.wait("STOPPING=1")
        z.proc.expect(pexpect.EOF)
    finally:
        z.close()
        ns.close()


@pytest.mark.parametrize("sig,name", [(signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")])
def test_stop_signal_of_a_service_like_start_runs_the_orderly_exit(sig, name):
    """Input from nothing, output to a pipe, as under the service manager."""
    ns = NotifySocket()
    inst = tempfile.mkdtemp(prefix="zolma_svc_")
    shutil.copy(ZOLMA_BIN, os.path.join(inst, "zolma"))
    env = dict(os.environ, NOTIFY_SOCKET=ns.path)
    p = subprocess.Popen([os.path.join(inst, "zolma"), "--dir=" + inst], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        ns.wait("READY=1")
        # End of input must neither spin nor end the program.
        time.sleep(0.5)
        assert p.poll() is None
        p.send_signal(sig)
        out, _ = p.communicate(timeout=TIMEOUT)
        text = out.decode("latin-1")
        assert "...stopping on " + name in text
        assert p.returncode == 0, (p.returncode, text[-3000:])
        ns.wait("STOPPING=1")
        assert not os.path.exists(os.path.join(inst, "console.sock"))
    finally:
        if p.poll() is None:
            p.kill()
        ns.close()
        shutil.rmtree(inst, ignore_errors=True)


def test_end_of_piped_input_does_not_spin():
    inst = tempfile.mkdtemp(prefix="zolma_idle_")
    shutil.copy(ZOLMA_BIN, os.path.join(inst, "zolma"))
    p = subprocess.Popen([os.path.join(inst, "zolma")], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: os.path.exists(os.path.join(inst, "console.sock")), "the console socket")
        def cpu():
            with open("/proc/%d/stat" % p.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        start = cpu()
        time.sleep(2)
        ticks = cpu() - start
        hz = os.sysconf("SC_CLK_TCK")
        assert ticks / hz < 0.5, "%d ticks in 2 s" % ticks
        assert p.poll() is None
    finally:
        p.terminate()
        p.wait(timeout=TIMEOUT)
        shutil.rmtree(inst, ignore_errors=True)


def test_remote_console_routes_output_to_its_own_client():
    z = Zolma(ini="\\\\\\dimnew fl=e n=V t=I32 s=4\n")
    try:
        z.wait_prompt()
        sock = os.path.join(z.dir, "console.sock")
        assert oct(os.stat(sock).st_mode & 0o777) == "0o660"
        c1, c2 = attach(z), attach(z)
        out1 = client_cmd(c1, "printline only for one")
        assert "only for one" in out1
        out2 = client_cmd(c2, "dimwrite V.2 42")
        out2 = client_cmd(c2, "dimread V.2")
        assert "42" in lines(out2)[-2:] or "42" in out2
        # A value written by one client is seen by the other and at the console.
        assert "42" in client_cmd(c1, "dimread V.2")
        assert "42" in z.cmd("dimread V.2")
        # Neither the other client nor the console saw the first client's line.
        assert "only for one" not in client_cmd(c2, "printline marker two")
        local = z.cmd("printline marker local")
        assert "only for one" not in local
        assert "marker local" not in client_cmd(c1, "printline marker one")
        # Background output (a process line run by the executor) reaches every client.
        z.write("p.cvp", "\\\\\\1; every 1S; dimread NOSUCH.0\n")
        z.cmd("proc file=p.cvp")
        z.cmd("proc fl=V run")
        for c in (c1, c2):
            c.expect_exact(" RX> [PROC] _ERR_ executing process line [1]")
        for c in (c1, c2):
            c.sendeof()
            c.expect(pexpect.EOF)
    finally:
        z.close()


def test_a_client_killed_mid_command_never_blocks_the_program():
    z = Zolma()
    try:
        z.wait_prompt()
        c = attach(z)
        c.sendline("os exe=/bin/sleep par=2 wait=3000")
        time.sleep(0.3)
        c.kill(signal.SIGKILL)
        c.close(force=True)
        # The console goes on, and a new client is served.
        assert "still here" in z.cmd("printline still here")
        c2 = attach(z)
        assert "second client" in client_cmd(c2, "printline second client")
        c2.sendeof()
        c2.expect(pexpect.EOF)
        # A client that never reads its output is dropped, not waited for.
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.connect(os.path.join(z.dir, "console.sock"))
        raw.sendall(b"os exe=/usr/bin/yes wait=1500\n" * 3)
        assert "after flood" in z.cmd("printline after flood")
        raw.close()
    finally:
        z.close()


def test_secret_prompt_goes_only_to_the_client_that_asked():
    port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    port.bind(("127.0.0.1", 0))
    p = port.getsockname()[1]
    port.close()
    z = Zolma(ini="\\\\\\dimnew fl=e n=L t=BYTE s=1\n")
    try:
        z.wait_prompt()
        c = attach(z)
        c.sendline("com dim=L rx udp ANY %d KEY=_ASK_ ENC=B64" % p)
        c.expect("insert L RX KEY: ")
        c.sendline("Very-Secret-Word")
        c.expect(STATUS)
        listing = client_cmd(c, "com dim=L info")
        assert "Very-Secret-Word" not in c.before + listing
        # The console was never asked and never saw the word.
        out = z.cmd("printline console check")
        assert "insert L RX KEY" not in out and "Very-Secret-Word" not in out
        c.sendeof()
        c.expect(pexpect.EOF)
    finally:
        z.close()


def test_unit_file_verifies():
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is not installed")
    unit = open(os.path.join(SOURCE_DIR, "packaging/zolma.service")).read()
    tmp = tempfile.mkdtemp(prefix="zolma_unit_")
    try:
        path = os.path.join(tmp, "zolma.service")
        with open(path, "w") as f:
            f.write(unit.replace("/usr/bin/zolma", ZOLMA_BIN))
        r = subprocess.run(["systemd-analyze", "verify", "--man=no", path],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr
        for word in ("Type=notify", "WatchdogSec=", "SupplementaryGroups=dialout", "NoNewPrivileges=yes",
                     "ProtectSystem=strict", "ReadWritePaths=/var/lib/zolma", "PrivateTmp=yes",
                     "StandardInput=null", "Restart=on-failure"):
            assert word in unit
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def exec_start_line():
    for line in open(os.path.join(SOURCE_DIR, "packaging/zolma.service")):
        if line.startswith("ExecStart="):
            return line.strip()[len("ExecStart="):].split()
    raise AssertionError("no ExecStart line")


def test_package_installs_starts_and_purges():
    if os.geteuid() != 0 or shutil.which("dpkg") is None or shutil.which("cpack") is None:
        pytest.skip("needs root and dpkg")
    if subprocess.run(["dpkg", "-s", "zolma"], capture_output=True).returncode == 0:
        pytest.skip("a zolma package is already installed on this machine")
    out = tempfile.mkdtemp(prefix="zolma_deb_")
    try:
        r = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD_DIR, capture_output=True,
                           text=True, timeout=600)
        assert r.returncode == 0, r.stdout + r.stderr
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, os.listdir(out)
        deb = os.path.join(out, debs[0])
        info = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"],
                              capture_output=True, text=True).stdout
        assert "Package: zolma" in info and "libc6" in info and "adduser" in info
        r = subprocess.run(["dpkg", "-i", deb], capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
        try:
            assert os.access("/usr/bin/zolma", os.X_OK)
            assert os.path.exists("/usr/share/doc/zolma/zolma.ini.example")
            assert os.path.exists("/var/lib/zolma/zolma.ini")
            assert subprocess.run(["getent", "passwd", "zolma"], capture_output=True).returncode == 0
            groups = subprocess.run(["id", "-nG", "zolma"], capture_output=True, text=True).stdout
            assert "dialout" in groups
            unit = "/usr/lib/systemd/system/zolma.service"
            assert os.path.exists(unit) or os.path.exists("/lib/systemd/system/zolma.service")
            assert os.path.islink("/etc/systemd/system/multi-user.target.wants/zolma.service")
            # The installed program, started as the unit starts it, as its user.
            ns = NotifySocket()
            os.chmod(ns.dir, 0o777)
            os.chmod(ns.path, 0o777)
            cmd = ["runuser", "-u", "zolma", "--"] + exec_start_line()
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, env=dict(os.environ, NOTIFY_SOCKET=ns.path),
                                 cwd="/var/lib/zolma")
            try:
                ns.wait("READY=1")
                c = pexpect.spawn("/usr/bin/zolma", ["--attach"], encoding="latin-1", timeout=TIMEOUT,
                                  cwd="/")
                c.expect("attached to ZOLMA")
                c.expect(STATUS)
                assert "installed and attached" in client_cmd(c, "printline installed and attached")
                c.sendeof()
                c.expect(pexpect.EOF)
                p.send_signal(signal.SIGTERM)
                text = p.communicate(timeout=TIMEOUT)[0].decode("latin-1")
                assert "ZOLMA service start-up macro loaded." in text
                assert "...stopping on SIGTERM" in text
            finally:
                if p.poll() is None:
                    p.kill()
                ns.close()
        finally:
            r = subprocess.run(["dpkg", "--purge", "zolma"], capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
        assert not os.path.exists("/usr/bin/zolma")
        assert not os.path.exists("/var/lib/zolma")
        assert subprocess.run(["getent", "passwd", "zolma"], capture_output=True).returncode != 0
    finally:
        shutil.rmtree(out, ignore_errors=True)


# --- the remote console under load ---------------------------------------------

def console_path(z):
    return os.path.join(z.dir, "console.sock")


def test_a_long_piped_script_runs_whole_and_a_drop_is_told():
    z = Zolma(ini="\\\\\\dimnew n=V t=I32 s=2\n")
    try:
        z.wait_prompt()
        script = "".join("put V.0 V.0 + 1\n" for _ in range(1500)) + "printline done %d\n" % 1500
        r = subprocess.run([ZOLMA_BIN, "--attach=" + console_path(z)], input=script, capture_output=True,
                           text=True, timeout=300)
        assert r.returncode == 0, r.stderr
        assert "done 1500" in r.stdout
        assert "1500" in z.cmd("dimread V.0").split()
        # A session that ends before its lines have run (here the program
        # dies) is told, and the client exits non-zero.
        c = subprocess.Popen([ZOLMA_BIN, "--attach=" + console_path(z)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert "attached to ZOLMA" in c.stdout.readline()
        c.stdin.write("printline first\n")
        c.stdin.flush()
        z.proc.kill(signal.SIGKILL)
        out, err = c.communicate(timeout=60)
        assert c.returncode != 0
        assert "ended before all lines had run" in err
    finally:
        z.close()


def test_console_clients_are_capped():
    z = Zolma(ini="")
    socks = []
    try:
        z.wait_prompt()
        for _ in range(32):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(console_path(z))
            s.settimeout(TIMEOUT)
            got = b""
            while b"attached to ZOLMA" not in got:
                got += s.recv(4096)
            socks.append(s)
        r = subprocess.run([ZOLMA_BIN, "--attach=" + console_path(z)], input="", capture_output=True, text=True,
                           timeout=60)
        assert "32 console clients are attached already" in r.stdout
        assert r.returncode != 0
        socks.pop().close()
        r = subprocess.run([ZOLMA_BIN, "--attach=" + console_path(z)], input="printline room again\n",
                           capture_output=True, text=True, timeout=60)
        # The listener notices the closed client at its next turn.
        for _ in range(50):
            if r.returncode == 0:
                break
            time.sleep(0.1)
            r = subprocess.run([ZOLMA_BIN, "--attach=" + console_path(z)], input="printline room again\n",
                               capture_output=True, text=True, timeout=60)
        assert r.returncode == 0 and "room again" in r.stdout, (r.stdout, r.stderr)
    finally:
        for s in socks:
            s.close()
        z.close()


def test_over_long_console_lines_are_dropped_with_a_line():
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        # Through the client: the line is not sent.
        script = "printline " + "x" * (3 << 20) + "\nprintline after the long one\n"
        r = subprocess.run([ZOLMA_BIN, "--attach=" + console_path(z)], input=script, capture_output=True,
                           text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        assert "line 1 longer than 1048576 characters: not sent" in r.stderr
        assert "after the long one" in r.stdout
        # A raw socket that sends one anyway: dropped with a line, the client stays.
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(console_path(z))
        s.sendall(b"printline " + b"y" * (2 << 20) + b"\nprintline still here\n")
        s.shutdown(socket.SHUT_WR)
        s.settimeout(TIMEOUT)
        got = b""
        while b"ZOLMA-END" not in got:
            chunk = s.recv(65536)
            assert chunk, got[-500:]
            got += chunk
        s.close()
        assert b"line longer than 1048576 characters dropped" in got
        assert b"still here" in got
    finally:
        z.close()
