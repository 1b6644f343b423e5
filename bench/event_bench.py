#!/usr/bin/env python3
"""Link figures of the real program on loopback, side by side with a minimal
UDP echo in C as the floor (bench/udp_peer.c):

  rtt      round trip: a peer sends a command line to installation B over UDP;
           B's executor runs it ("send fl=e L pong N") and B's TX side sends
           the answer back. p50/p99 over --count messages.
  loaded   the same with two CPU-bound jobs loading the machine.
  idle     10 connected UDP DIMs and a running executor with an empty program:
           CPU % of one core, wake-ups per second (voluntary and involuntary
           context switches of all threads), RSS.
  tput     PUT datagrams per second executed end to end: bursts of 1000
           datagrams at rising rates; executed = elements B changed.
  rule     UDP command -> process rule -> UDP out: the peer writes BTN.0 = N,
           B's rule "cmp <> BTN.0 , SEEN.0; put SEEN.0 BTN.0 | send L DIM SEEN"
           answers with the new value. Closed loop (the next message as soon
           as the answer is in) and random arrival (a random gap of up to
           20 ms before each message), beside the C relay with the same rule
           (udp_peer relay), with the default executor and with the
           every-line executor (ZOLMA_PROC_PERIODIC=1).
  ruleidle 10 connected UDP DIMs and 1000 rules whose inputs never change:
           CPU %, wake-ups per second, for both executors.

Usage: bench/event_bench.py --zolma build/zolma [--zolma other/zolma ...]
       [--peer build/bench/udp_peer] [--count 5000] [--what rtt,loaded,idle,tput]
Each --zolma is measured in turn in the same run (e.g. before and after a
change), so the machine's load is alike for all of them; the load average is
printed with every figure.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Installation:
    """A directory with a copy of the program and its zolma.ini, the program
    running with its input on a pipe (kept open, so it waits for lines)."""

    def __init__(self, binary, ini, files=None, env_extra=None):
        self.dir = tempfile.mkdtemp(prefix="zolma_bench_")
        self.path = os.path.join(self.dir, "zolma")
        shutil.copy(binary, self.path)
        with open(os.path.join(self.dir, "zolma.ini"), "w") as f:
            f.write(ini)
        for name, text in (files or {}).items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(env_extra or {})
        self.proc = subprocess.Popen([self.path], cwd="/", stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def cpu_seconds(self):
        """Time on a processor of all live threads, from the scheduler's own
        nanosecond count (/proc/.../schedstat): the tick-sampled utime and
        stime charge a whole 10 ms tick to whichever thread runs at that
        moment, too coarse for an idle process."""
        total = 0
        for tid in os.listdir("/proc/%d/task" % self.proc.pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.proc.pid, tid)) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
        return total / 1e9

    def switches(self):
        total = 0
        for tid in os.listdir("/proc/%d/task" % self.proc.pid):
            try:
                with open("/proc/%d/task/%s/status" % (self.proc.pid, tid)) as f:
                    for line in f:
                        if "ctxt_switches" in line:
                            total += int(line.split()[1])
            except OSError:
                pass
        return total

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


EMPTY_PROGRAM = {"p.cvp": "empty program\n"}


def link_ini(rx_port, tx_port, extra=""):
    return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
            "\\\\\\dimnew fl=e n=SEEN t=I32 s=1000\n"
            "\\\\\\com fl=e dim=L RX UDP ANY %d TX UDP 127.0.0.1 %d\n"
            "\\\\\\com fl=e dim=L conn on\n" % (rx_port, tx_port) + extra +
            "\\\\\\proc fl=e file=p.cvp run\n")


def wait_answering(port, local, peer, deadline=20.0):
    """Waits until the installation listening on `port` answers a round trip."""
    end = time.time() + deadline
    while time.time() < end:
        r = subprocess.run([peer, "rtt", str(port), str(local), "1", "send fl=e L pong %d"],
                           capture_output=True, text=True)
        if r.returncode == 0 and "n=1 " in r.stdout:
            return True
        time.sleep(0.3)
    return False


def parse_rtt(text):
    return dict(re.findall(r"(\w+)=(-?\d+)", text))


def run_rtt(binary, peer, count, loaded):
    port, local = free_udp_port(), free_udp_port()
    z = Installation(binary, link_ini(port, local), EMPTY_PROGRAM)
    hogs = []
    try:
        if not wait_answering(port, local, peer):
            return "no answer"
        if loaded:
            hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
            time.sleep(0.5)
        r = subprocess.run([peer, "rtt", str(port), str(local), str(count), "send fl=e L pong %d"],
                           capture_output=True, text=True)
        return r.stdout.strip()
    finally:
        for h in hogs:
            h.kill()
            h.wait()
        z.close()


def run_floor(peer, count, loaded):
    port, local = free_udp_port(), free_udp_port()
    echo = subprocess.Popen([peer, "echo", str(port)])
    hogs = []
    try:
        time.sleep(0.2)
        if loaded:
            hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
            time.sleep(0.5)
        r = subprocess.run([peer, "rtt", str(port), str(local), str(count), "echo %d"],
                           capture_output=True, text=True)
        return r.stdout.strip()
    finally:
        for h in hogs:
            h.kill()
            h.wait()
        echo.kill()
        echo.wait()


def run_idle(binary, seconds):
    ports = [free_udp_port() for _ in range(11)]
    ini = ""
    for i in range(10):
        ini += ("\\\\\\dimnew fl=e n=D%d t=BYTE s=1\n"
                "\\\\\\com fl=e dim=D%d RX UDP ANY %d TX UDP 127.0.0.1 %d\n"
                "\\\\\\com fl=e dim=D%d conn on\n" % (i, i, ports[i], ports[10], i))
    ini += "\\\\\\proc fl=e file=p.cvp run\n"
    z = Installation(binary, ini, EMPTY_PROGRAM)
    try:
        time.sleep(3.0)
        c0, s0, t0 = z.cpu_seconds(), z.switches(), time.time()
        time.sleep(seconds)
        c1, s1, t1 = z.cpu_seconds(), z.switches(), time.time()
        wall = t1 - t0
        return "idle cpu=%.2f%% wakeups_per_s=%.0f rss_kib=%d threads=%d" % (
            100.0 * (c1 - c0) / wall, (s1 - s0) / wall, z.rss_kib(),
            len(os.listdir("/proc/%d/task" % z.proc.pid)))
    finally:
        z.close()


RULE_PROGRAM = {"p.cvp": "\\\\\\cmp <> BTN.0 , SEEN.0; put SEEN.0 BTN.0 | send L DIM SEEN\n"}
EXECUTORS = [("default", {}), ("every-line", {"ZOLMA_PROC_PERIODIC": "1"})]


def rule_ini(rx_port, tx_port):
    return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
            "\\\\\\dimnew fl=e n=BTN t=I32 s=1\n"
            "\\\\\\dimnew fl=e n=SEEN t=I32 s=1\n"
            "\\\\\\com fl=e dim=L RX UDP ANY %d TX UDP 127.0.0.1 %d\n"
            "\\\\\\com fl=e dim=L conn on\n"
            "\\\\\\proc fl=e file=p.cvp run\n" % (rx_port, tx_port))


def rule_rtt(peer, port, local, count, gap_us):
    args = [peer, "rtt", str(port), str(local), str(count), "dimwrite BTN.0 %d"]
    if gap_us:
        args.append(str(gap_us))
    return subprocess.run(args, capture_output=True, text=True).stdout.strip()


def run_rule_floor(peer, count, gap_us):
    port, local = free_udp_port(), free_udp_port()
    relay = subprocess.Popen([peer, "relay", str(port)])
    try:
        time.sleep(0.2)
        subprocess.run([peer, "rtt", str(port), str(local), "1", "dimwrite BTN.0 -5"], capture_output=True)
        return rule_rtt(peer, port, local, count, gap_us)
    finally:
        relay.kill()
        relay.wait()


def run_rule(binary, peer, count, gap_us, env_extra):
    port, local = free_udp_port(), free_udp_port()
    z = Installation(binary, rule_ini(port, local), RULE_PROGRAM, env_extra)
    try:
        end = time.time() + 20
        while True:  # the first value (0) is no change; the rule answers from 1 on
            r = subprocess.run([peer, "rtt", str(port), str(local), "2", "dimwrite BTN.0 %d"],
                               capture_output=True, text=True)
            if "n=1 " in r.stdout or "n=2 " in r.stdout:
                break
            if time.time() > end:
                return "no answer"
            time.sleep(0.3)
        # Values 0 .. count-1 again: each differs from the one before.
        subprocess.run([peer, "rtt", str(port), str(local), "1", "dimwrite BTN.0 -1"], capture_output=True)
        return rule_rtt(peer, port, local, count, gap_us)
    finally:
        z.close()


def run_rule_idle(binary, seconds, env_extra):
    ports = [free_udp_port() for _ in range(11)]
    ini = "\\\\\\dimnew fl=e n=IN t=I32 s=1000\n\\\\\\dimnew fl=e n=OUT t=I32 s=1000\n"
    for i in range(10):
        ini += ("\\\\\\dimnew fl=e n=D%d t=BYTE s=1\n"
                "\\\\\\com fl=e dim=D%d RX UDP ANY %d TX UDP 127.0.0.1 %d\n"
                "\\\\\\com fl=e dim=D%d conn on\n" % (i, i, ports[i], ports[10], i))
    ini += "\\\\\\proc fl=e file=p.cvp run\n"
    program = "".join("\\\\\\cmp = IN.%d , 1; put OUT.%d 1\n" % (i, i) for i in range(1000))
    z = Installation(binary, ini, {"p.cvp": program}, env_extra)
    try:
        time.sleep(4.0)
        c0, s0, t0 = z.cpu_seconds(), z.switches(), time.time()
        time.sleep(seconds)
        c1, s1, t1 = z.cpu_seconds(), z.switches(), time.time()
        wall = t1 - t0
        return "rules idle cpu=%.3f%% wakeups_per_s=%.0f" % (100.0 * (c1 - c0) / wall, (s1 - s0) / wall)
    finally:
        z.close()


def seen_count(sock, port, trial):
    """Asks B for its SEEN values (a DIMOP copy line) and counts those equal to `trial`."""
    sock.sendto(b"send fl=e L DIM SEEN", ("127.0.0.1", port))
    sock.settimeout(3.0)
    data = sock.recv(65536).decode("latin-1")
    return sum(1 for v in re.split(r"[^0-9-]+", data.split("dst=SEEN", 1)[-1]) if v == str(trial))


def run_tput(binary, peer, rates):
    port, local = free_udp_port(), free_udp_port()
    results = []
    z = Installation(binary, link_ini(port, local), EMPTY_PROGRAM)
    try:
        if not wait_answering(port, local, peer):
            return ["no answer"]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", local))
            for trial, rate in enumerate(rates, start=1):
                r = subprocess.run([peer, "blast", str(port), str(rate), "1000", "put SEEN.%%d %d" % trial],
                                   capture_output=True, text=True)
                secs = float(re.search(r"seconds=([\d.]+)", r.stdout).group(1))
                time.sleep(0.5)
                n = seen_count(s, port, trial)
                results.append("%6d/s offered: %4d of 1000 executed (%.0f/s over %.3f s)" % (
                    rate, n, n / secs if secs > 0 else 0, secs))
    finally:
        z.close()
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zolma", action="append", required=True)
    ap.add_argument("--peer", default=os.path.join(os.path.dirname(__file__), "../build/bench/udp_peer"))
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--idle-seconds", type=int, default=10)
    ap.add_argument("--what", default="rtt,loaded,idle,tput")
    a = ap.parse_args()
    what = a.what.split(",")
    rates = [500, 1000, 2000, 5000, 10000, 20000, 50000]
    print("load average before: %s" % loadavg(), flush=True)
    if "rtt" in what:
        print("[floor]  rtt    (load %s) %s" % (loadavg(), run_floor(a.peer, a.count, False)), flush=True)
        for b in a.zolma:
            print("[%s] rtt    (load %s) %s" % (b, loadavg(), run_rtt(b, a.peer, a.count, False)), flush=True)
    if "loaded" in what:
        print("[floor]  loaded (load %s) %s" % (loadavg(), run_floor(a.peer, a.count, True)), flush=True)
        for b in a.zolma:
            print("[%s] loaded (load %s) %s" % (b, loadavg(), run_rtt(b, a.peer, a.count, True)), flush=True)
    if "idle" in what:
        for b in a.zolma:
            print("[%s] %s (load %s)" % (b, run_idle(b, a.idle_seconds), loadavg()), flush=True)
    if "rule" in what:
        for label, gap in (("closed", 0), ("random", 20000)):
            print("[relay]  rule %s (load %s) %s" % (label, loadavg(), run_rule_floor(a.peer, a.count, gap)),
                  flush=True)
            for b in a.zolma:
                for name, env in EXECUTORS:
                    print("[%s %s] rule %s (load %s) %s" % (b, name, label, loadavg(),
                                                           run_rule(b, a.peer, a.count, gap, env)), flush=True)
    if "ruleidle" in what:
        for b in a.zolma:
            for name, env in EXECUTORS:
                print("[%s %s] %s (load %s)" % (b, name, run_rule_idle(b, a.idle_seconds, env), loadavg()),
                      flush=True)
    if "tput" in what:
        for b in a.zolma:
            print("[%s] throughput (load %s)" % (b, loadavg()), flush=True)
            for line in run_tput(b, a.peer, rates):
                print("    " + line, flush=True)


if __name__ == "__main__":
    main()
