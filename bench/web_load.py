#!/usr/bin/env python3
"""Web server figures of the real program on loopback:

  dash     10 DIMs changing 10 times a second (a process line) with one
           event-stream client reading: CPU % of one core, against the same
           installation without the server and with the server but no client.
  load     the rule round trip of bench/event_bench.py (a command line over
           UDP, run by the executor, answered over UDP: p50/p99) with the web
           server on and idle, then while 100 event-stream clients read and
           API requests come at a bounded rate (default 1000/s) on keep-alive
           connections. Printed: both round trips, the achieved request rate,
           the events the clients received, and the ratio of the p99s.

Usage: bench/web_load.py --zolma build/zolma [--peer build/bench/udp_peer]
       [--count 5000] [--rate 1000] [--clients 100] [--what dash,load]
"""
import argparse
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from event_bench import free_udp_port, link_ini, loadavg, parse_rtt, wait_answering  # noqa: E402

CHANGING = {"p.cvp": "changing program\n\\\\\\1; every 100MS; " +
            " | ".join("putval D%d.0 D%d.0 + 1" % (i, i) for i in range(10)) + "\n"}


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dims_ini():
    return "".join("\\\\\\dimnew fl=e n=D%d t=I32 s=1\n" % i for i in range(10))


def launch(binary, ini, files):
    import shutil
    import tempfile
    d = tempfile.mkdtemp(prefix="zolma_bench_")
    path = os.path.join(d, "zolma")
    shutil.copy(binary, path)
    with open(os.path.join(d, "zolma.ini"), "w") as f:
        f.write(ini)
    for name, text in (files or {}).items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    proc = subprocess.Popen([path], cwd="/", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    out = []

    def reader():
        for line in proc.stdout:
            out.append(line.decode("latin-1"))
    threading.Thread(target=reader, daemon=True).start()
    return d, proc, out


def token_of(proc, out):
    proc.stdin.write(b"web token new name=bench role=admin\n")
    proc.stdin.flush()
    end = time.time() + 20
    while time.time() < end:
        for line in list(out):
            m = re.search(r"token bench \(admin\): ([0-9a-f]{64})", line)
            if m:
                return m.group(1)
        time.sleep(0.1)
    raise SystemExit("no token printed")


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_percent(pid, seconds):
    hz = os.sysconf("SC_CLK_TCK")
    c0, t0 = cpu_ticks(pid), time.time()
    time.sleep(seconds)
    return 100.0 * (cpu_ticks(pid) - c0) / hz / (time.time() - t0)


class StreamReader(threading.Thread):
    """One event-stream client that reads and counts events."""

    def __init__(self, port, token, stop):
        super().__init__(daemon=True)
        self.port, self.token, self.stop, self.events = port, token, stop, 0

    def run(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.request("GET", "/api/events", headers={"Authorization": "Bearer " + self.token})
        r = c.getresponse()
        while not self.stop.is_set():
            line = r.readline()
            if not line:
                break
            if line.startswith(b"event: "):
                self.events += 1
        c.close()


class Requester(threading.Thread):
    """API requests at a fixed rate on one keep-alive connection."""

    def __init__(self, port, token, rate, stop):
        super().__init__(daemon=True)
        self.port, self.token, self.rate, self.stop = port, token, rate, stop
        self.done, self.failed = 0, 0

    def run(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        paths = ["/api/dims/D0", "/api/dims", "/api/links", "/api/program"]
        interval = 1.0 / self.rate
        nxt = time.monotonic()
        while not self.stop.is_set():
            try:
                c.request("GET", paths[self.done % len(paths)], headers={"Authorization": "Bearer " + self.token})
                r = c.getresponse()
                r.read()
                if r.status == 200:
                    self.done += 1
                else:
                    self.failed += 1
            except (OSError, http.client.HTTPException):
                self.failed += 1
                c.close()
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            nxt += interval
            delay = nxt - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                nxt = time.monotonic()  # behind: no catching up in a burst
        c.close()


def child_main(kind, port, token, rate, seconds, n):
    """A load process: `n` stream readers or `n` requesters sharing `rate`;
    prints its counts when `seconds` are over."""
    stop = threading.Event()
    if kind == "streams":
        workers = [StreamReader(port, token, stop) for _ in range(n)]
    else:
        workers = [Requester(port, token, rate / n, stop) for _ in range(n)]
    for w in workers:
        w.start()
    time.sleep(seconds)
    counts = [w.events if kind == "streams" else w.done for w in workers]
    failed = sum(getattr(w, "failed", 0) for w in workers)
    alive = sum(1 for w in workers if w.is_alive())
    print("%d %d %d" % (sum(counts), failed, alive), flush=True)
    stop.set()


def spawn(kind, port, token, rate, seconds, n):
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", kind, str(port), token,
                             str(rate), str(seconds), str(n)], stdout=subprocess.PIPE, text=True)


def close(d, proc):
    import shutil
    proc.kill()
    proc.wait()
    shutil.rmtree(d, ignore_errors=True)


def run_dash(binary, seconds):
    results = []
    for mode in ("no server", "server, no client", "server, one client"):
        port = free_tcp_port()
        ini = dims_ini() + ("\\\\\\web fl=e port=%d\n" % port if mode != "no server" else "")
        ini += "\\\\\\proc fl=e file=p.cvp run\n"
        d, proc, out = launch(binary, ini, CHANGING)
        stop = threading.Event()
        try:
            reader = None
            if mode != "no server":
                tok = token_of(proc, out)
                if mode.endswith("one client"):
                    reader = StreamReader(port, tok, stop)
                    reader.start()
            time.sleep(3.0)
            cpu = cpu_percent(proc.pid, seconds)
            extra = ""
            if reader:
                extra = " events_per_s=%.0f" % (reader.events / (seconds + 3.0))
            results.append("dash [%s] cpu=%.2f%%%s" % (mode, cpu, extra))
        finally:
            stop.set()
            close(d, proc)
    return results


def rtt(peer, port, local, count):
    r = subprocess.run([peer, "rtt", str(port), str(local), str(count), "send fl=e L pong %d"],
                       capture_output=True, text=True)
    return r.stdout.strip()


def run_load(binary, peer, count, rate, clients):
    rx, local, web = free_udp_port(), free_udp_port(), free_tcp_port()
    ini = dims_ini() + "\\\\\\web fl=e port=%d\n" % web
    ini = link_ini(rx, local, extra=ini)
    d, proc, out = launch(binary, ini, CHANGING)
    stop = threading.Event()
    try:
        tok = token_of(proc, out)
        if not wait_answering(rx, local, peer):
            return ["no answer"]
        quiet = rtt(peer, rx, local, count)
        # Readers and requesters in processes of their own, so that none
        # waits for another's interpreter lock; rates are bounded, not flat out.
        span = 4.0 + count / 2000.0 * 2
        procs = [spawn("streams", web, tok, 0, span, clients // 4) for _ in range(4)]
        procs += [spawn("requests", web, tok, rate / 8, span, 2) for _ in range(8)]
        time.sleep(2.0)
        loaded = rtt(peer, rx, local, count)
        results = [p.communicate()[0].split() for p in procs]
        events = sum(int(r[0]) for r in results[:4] if r)
        alive = sum(int(r[2]) for r in results[:4] if r)
        done = sum(int(r[0]) for r in results[4:] if r)
        failed = sum(int(r[1]) for r in results[4:] if r)
        achieved = done / span
        q, l = parse_rtt(quiet), parse_rtt(loaded)
        ratio = ""
        if "p99_us" in q and "p99_us" in l and int(q["p99_us"]) > 0:
            ratio = " p99_ratio=%.2f" % (int(l["p99_us"]) / int(q["p99_us"]))
        return ["load [server idle] %s" % quiet,
                "load [%d streams + %d req/s asked] %s" % (clients, rate, loaded),
                "load achieved_req_per_s=%.0f failed=%d events_received=%d streams=%d%s" % (
                    achieved, failed, events, alive, ratio)]
    finally:
        stop.set()
        close(d, proc)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        kind, port, token, rate, seconds, n = sys.argv[2:8]
        return child_main(kind, int(port), token, float(rate), float(seconds), int(n))
    ap = argparse.ArgumentParser()
    ap.add_argument("--zolma", required=True)
    ap.add_argument("--peer", default=os.path.join(os.path.dirname(__file__), "../build/bench/udp_peer"))
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--rate", type=int, default=1000)
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--what", default="dash,load")
    a = ap.parse_args()
    what = a.what.split(",")
    print("load average: %s, cores: %d" % (loadavg(), os.cpu_count()))
    if "dash" in what:
        for line in run_dash(a.zolma, a.seconds):
            print(line, flush=True)
    if "load" in what:
        for line in run_load(a.zolma, a.peer, a.count, a.rate, a.clients):
            print(line, flush=True)


if __name__ == "__main__":
    main()
