"""A real Mosquitto broker for the tests: started on free loopback ports with
its own configuration (password file made with mosquitto_passwd, an ACL, a
plain and a TLS listener with a CA and server certificate made with openssl
at start), stopped by its process id. Can be stopped and started again on
the same ports with its persisted state (sessions, retained messages)."""
import atexit
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

USERS = {"zolma": "zolma-secret", "watcher": "watcher-secret"}


def free_tcp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(directory, prefix, cn):
    """A self-signed CA and a server certificate for localhost/127.0.0.1
    signed by it. Returns (ca file, cert file, key file)."""
    ca_key, ca_crt = prefix + "ca.key", prefix + "ca.crt"
    _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + cn,
          "-keyout", ca_key, "-out", ca_crt], directory)
    ext = os.path.join(directory, prefix + "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
          prefix + "server.key", "-out", prefix + "server.csr"], directory)
    _run(["openssl", "x509", "-req", "-in", prefix + "server.csr", "-CA", ca_crt, "-CAkey", ca_key,
          "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", prefix + "server.crt"], directory)
    return tuple(os.path.join(directory, n) for n in (ca_crt, prefix + "server.crt", prefix + "server.key"))


_CERTS = {}


def shared_certificates():
    """(ca, cert, key, other ca): made once per test process (key generation
    is the slow part of a broker's start), removed at exit."""
    if not _CERTS:
        d = tempfile.mkdtemp(prefix="zolma_mqtt_certs_")
        atexit.register(shutil.rmtree, d, True)
        ca, cert, key = make_ca(d, "", "ZOLMA test CA")
        # A second CA the broker does not use: a client trusting only it must refuse the broker.
        other = make_ca(d, "other-", "Unrelated CA")[0]
        _CERTS.update(ca=ca, cert=cert, key=key, other=other)
    return _CERTS["ca"], _CERTS["cert"], _CERTS["key"], _CERTS["other"]


class Broker:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zolma_mqtt_")
        self.port = free_tcp_port()
        self.tls_port = free_tcp_port()
        self.proc = None
        self.ca, cert, key, self.other_ca = shared_certificates()
        pw = os.path.join(self.dir, "passwd")
        open(pw, "w").close()
        for user, secret in USERS.items():
            _run(["mosquitto_passwd", "-b", pw, user, secret], self.dir)
        acl = os.path.join(self.dir, "acl")
        with open(acl, "w") as f:
            f.write("user zolma\ntopic readwrite #\n\nuser watcher\ntopic read #\ntopic write zb/#\n")
        os.makedirs(os.path.join(self.dir, "data"))
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(
                # As root the broker would change to its own user, who cannot
                # read this private directory: it stays the user running the tests.
                "user %s\n"
                "per_listener_settings false\n"
                "allow_anonymous false\n"
                "password_file %s\nacl_file %s\n"
                "persistence true\npersistence_location %s/\n"
                # The broker's own queue per client (1000 by default) would
                # drop QoS 1 messages for a subscriber that acknowledges
                # slowly (a sanitizer build on a loaded machine); the tests
                # measure the program's queues, so the broker keeps all.
                "max_queued_messages 0\n"
                "log_dest file %s/broker.log\nlog_type all\n"
                "listener %d 127.0.0.1\n"
                "listener %d 127.0.0.1\ncafile %s\ncertfile %s\nkeyfile %s\n"
                % (pwd.getpwuid(os.getuid()).pw_name, pw, acl, os.path.join(self.dir, "data"), self.dir, self.port, self.tls_port, self.ca, cert, key))
        self.start()

    def start(self):
        assert self.proc is None
        with open(os.path.join(self.dir, "stderr.txt"), "ab") as err:
            self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL, stderr=err)
        end = time.time() + 20
        while time.time() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("mosquitto ended at start:\n" + self.log())
            if all(self._listening(p) for p in (self.port, self.tls_port)):
                return
            time.sleep(0.05)
        raise RuntimeError("mosquitto not listening:\n" + self.log())

    @staticmethod
    def _listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None

    def log(self):
        text = ""
        for name in ("stderr.txt", "broker.log"):
            try:
                with open(os.path.join(self.dir, name)) as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    # The independent clients.
    def client_args(self, user="zolma", tls=False):
        args = ["-h", "127.0.0.1", "-p", str(self.tls_port if tls else self.port), "-u", user, "-P", USERS[user]]
        if tls:
            args += ["--cafile", self.ca]
        return args

    def pub(self, topic, message, user="zolma", qos=1, retain=False, tls=False):
        args = ["mosquitto_pub"] + self.client_args(user, tls) + ["-t", topic, "-q", str(qos), "-m", message]
        if retain:
            args.append("-r")
        subprocess.run(args, check=True, timeout=20)

    def sub(self, topic, count=1, timeout=20, user="zolma", tls=False, verbose=True):
        """Starts mosquitto_sub for `count` messages; returns the process
        (its stdout gives "topic payload" lines with verbose)."""
        args = ["mosquitto_sub"] + self.client_args(user, tls) + ["-t", topic, "-C", str(count), "-W", str(timeout)]
        if verbose:
            args.append("-v")
        return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def watch(self, topic, user="zolma", tls=False):
        """A mosquitto_sub on `topic` that is known to be subscribed when this
        returns (a probe message on a topic of its own has come through)."""
        return Watcher(self, topic, user, tls)

    def retained(self, topic, count=1, user="zolma"):
        """The retained messages on `topic` (a filter) as {topic: payload},
        waiting for `count` of them."""
        p = self.sub(topic, count=count, timeout=10, user=user)
        out, _ = p.communicate(timeout=30)
        result = {}
        for line in out.splitlines():
            t, _, payload = line.partition(" ")
            result[t] = payload
        return result


class Watcher:
    def __init__(self, broker, topic, user, tls):
        self.probe = "probe/%d" % id(self)
        args = ["mosquitto_sub"] + broker.client_args(user, tls) + ["-v", "-t", topic, "-t", self.probe]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        end = time.time() + 20
        while not self._probed():
            assert time.time() < end, "mosquitto_sub never subscribed"
            broker.pub(self.probe, "probe", user="zolma", qos=0, tls=tls)
            with self.cond:
                self.cond.wait(0.2)

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def _probed(self):
        with self.cond:
            return any(l.startswith(self.probe + " ") for l in self.lines)

    def wait(self, count, timeout=30):
        """The first `count` lines ("topic payload") other than the probes."""
        end = time.time() + timeout
        with self.cond:
            while True:
                got = [l for l in self.lines if not l.startswith(self.probe + " ")]
                if len(got) >= count or time.time() > end:
                    return got
                self.cond.wait(0.2)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


@pytest.fixture
def broker():
    b = Broker()
    yield b
    b.close()
