#!/usr/bin/env python3
"""How fast messages leave one network link of the real program, beside
peers measured in the same run on the same machine:

  burst    a macro of 1,000 `send L m<i>` on one UDP link: how many arrive
           at a C receiver (bench/udp_peer.c sink) and how long from typing
           the MACRO line to the last arrival. Peers: the same 1,000
           datagrams from a C sender and from a Python asyncio sender.
  rule     messages/s out of one UDP link, sustained, sent by process lines
           (each line `1; send fl=e L m | ...` ten SENDs, --lines lines),
           counted by the C receiver over --seconds. Peers: the C sender
           and the Python asyncio sender, as fast as they go.
  mqtt     QoS 0 publishes/s through one Mosquitto broker: the same rule on
           an MQTT link, counted by a mosquitto_sub subscriber. Peer:
           mosquitto_pub -l publishing the same number of lines from stdin.

Usage: bench/link_burst.py [--zolma build/zolma] [--peer build/bench/udp_peer]
       [--what burst,rule,mqtt] [--lines 50] [--seconds 3]
Each --zolma is measured in turn in the same run (e.g. before and after a
change). The load average is printed with every figure.
"""
import argparse
import asyncio
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from event_bench import Installation, free_udp_port, loadavg  # noqa: E402


class Sink:
    """bench/udp_peer sink on a fresh port: counts what arrives."""

    def __init__(self, peer, port, idle_ms=700, max_seconds=30.0):
        self.proc = subprocess.Popen([peer, "sink", str(port), str(idle_ms), str(max_seconds)],
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def result(self, timeout=120):
        out, _ = self.proc.communicate(timeout=timeout)
        d = dict(re.findall(r"(\w+)=(-?\d+)", out))
        return {k: int(v) for k, v in d.items()}


def wait_link(z, port, deadline=30.0):
    """Sends `send fl=e L warm` until one arrives at `port` (the program has
    started and its link is up)."""
    import socket
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    s.settimeout(0.3)
    end = time.time() + deadline
    try:
        while time.time() < end:
            z.proc.stdin.write(b"send fl=e L warm\n")
            z.proc.stdin.flush()
            try:
                if s.recv(100) == b"warm":
                    time.sleep(0.3)
                    return True
            except OSError:
                pass
        return False
    finally:
        s.close()


def udp_ini(port, extra=""):
    return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
            "\\\\\\com fl=e dim=L txconn txon tx UDP 127.0.0.1 %d\n" % port + extra)


def python_sender(port, count, seconds=None):
    """The asyncio datagram sender: `count` datagrams, or as many as go in
    `seconds`. Returns how many it sent."""
    async def run():
        loop = asyncio.get_running_loop()
        transport, _ = await loop.create_datagram_endpoint(asyncio.DatagramProtocol,
                                                           remote_addr=("127.0.0.1", port))
        n = 0
        end = time.monotonic() + seconds if seconds else None
        while (end is None and n < count) or (end is not None and time.monotonic() < end):
            for _ in range(100):
                transport.sendto(b"m%d" % n)
                n += 1
            await asyncio.sleep(0)
        transport.close()
        return n
    return asyncio.run(run())


def bench_burst(binaries, peer, count=1000):
    rows = []
    for b in binaries:
        port = free_udp_port()
        files = {"burst.txt": "burst\n" + "".join("\\\\\\send fl=e L m%d\n" % i for i in range(count))}
        z = Installation(b, udp_ini(port), files)
        try:
            if not wait_link(z, port):
                rows.append((b, "no link"))
                continue
            sink = Sink(peer, port)
            t0 = time.monotonic_ns()
            z.proc.stdin.write(b"macro fl=e file=burst.txt\n")
            z.proc.stdin.flush()
            r = sink.result()
            rows.append((b, "%4d of %d arrive, last %.1f ms after the MACRO line (first to last %.1f ms)" % (
                r["n"], count, (r["last_ns"] - t0) / 1e6, r["span_us"] / 1e3)))
        finally:
            z.close()
    port = free_udp_port()
    sink = Sink(peer, port)
    t0 = time.monotonic_ns()
    subprocess.run([peer, "blast", str(port), "0", str(count), "m%d"], capture_output=True)
    r = sink.result()
    rows.append(("C sender", "%4d of %d arrive, last %.1f ms after start" % (r["n"], count, (r["last_ns"] - t0) / 1e6)))
    port = free_udp_port()
    sink = Sink(peer, port)
    t0 = time.monotonic_ns()
    python_sender(port, count)
    r = sink.result()
    rows.append(("Python asyncio", "%4d of %d arrive, last %.1f ms after start" % (
        r["n"], count, (r["last_ns"] - t0) / 1e6)))
    return rows


def rule_program(lines):
    one = " | ".join(["send fl=e L m"] * 10)
    return "bench program\n" + "".join("\\\\\\1; %s\n" % one for _ in range(lines))


def rate(r):
    return r["n"] / (r["span_us"] / 1e6) if r.get("span_us", 0) > 0 else 0.0


def bench_rule(binaries, peer, lines, seconds):
    rows = []
    for b in binaries:
        port = free_udp_port()
        sink = Sink(peer, port, max_seconds=seconds)
        z = Installation(b, udp_ini(port, "\\\\\\proc fl=e file=p.cvp run\n"), {"p.cvp": rule_program(lines)})
        try:
            r = sink.result()
            rows.append((b, "%9.0f msgs/s (%d in %.2f s, %d SENDs per pass)" % (
                rate(r), r["n"], r["span_us"] / 1e6, lines * 10)))
        finally:
            z.close()
    port = free_udp_port()
    sink = Sink(peer, port, max_seconds=seconds)
    subprocess.run([peer, "blast", str(port), "0", "2000000", "m%d"], capture_output=True)
    r = sink.result()
    rows.append(("C sender", "%9.0f msgs/s arriving (%d in %.2f s)" % (rate(r), r["n"], r["span_us"] / 1e6)))
    port = free_udp_port()
    sink = Sink(peer, port, max_seconds=seconds)
    sent = python_sender(port, 0, seconds)
    r = sink.result()
    rows.append(("Python asyncio", "%9.0f msgs/s arriving (%d of %d sent in %.2f s)" % (
        rate(r), r["n"], sent, r["span_us"] / 1e6)))
    return rows


class Subscriber:
    """mosquitto_sub on `topic`, counting lines with arrival times."""

    def __init__(self, broker, topic):
        args = ["mosquitto_sub"] + broker.client_args() + ["-t", topic, "-t", topic + "/probe"]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE)
        self.topic = topic
        self.times = []
        self.probed = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        while not self.probed.wait(0.2):
            broker.pub(topic + "/probe", "probe", qos=0)

    def _read(self):
        for line in self.proc.stdout:
            if line.strip() == b"probe":
                self.probed.set()
                continue
            self.times.append(time.monotonic())

    def wait_quiet(self, idle=1.0, limit=120):
        end = time.time() + limit
        seen = -1
        while time.time() < end:
            time.sleep(idle)
            if len(self.times) == seen and seen > 0:
                break
            seen = len(self.times)
        self.proc.terminate()
        self.proc.wait()
        t = self.times
        return len(t), (t[-1] - t[0]) if len(t) > 1 else 0.0


def bench_mqtt(binaries, lines, seconds):
    from mqtt_broker import USERS, Broker
    rows = []
    broker = Broker()
    try:
        for b in binaries:
            sub = Subscriber(broker, "bench/pub")
            ini = ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
                   "\\\\\\com fl=e dim=L txconn txon tx MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s "
                   "TOPIC=bench/pub QOS=0\n" % (broker.port, USERS["zolma"]))
            z = Installation(b, ini, {"p.cvp": rule_program(lines)})
            try:
                time.sleep(2.0)  # the session connects
                z.proc.stdin.write(b"proc fl=e file=p.cvp run\n")
                z.proc.stdin.flush()
                time.sleep(seconds)
                z.proc.stdin.write(b"proc fl=e end\n")
                z.proc.stdin.flush()
                n, span = sub.wait_quiet()
                rows.append((b, "%9.0f msgs/s (%d in %.2f s)" % (n / span if span else 0, n, span)))
            finally:
                z.close()
        count = 100000
        sub = Subscriber(broker, "bench/pub")
        subprocess.run(["mosquitto_pub"] + broker.client_args() + ["-t", "bench/pub", "-q", "0", "-l"],
                       input=b"".join(b"m%d\n" % i for i in range(count)), check=True)
        n, span = sub.wait_quiet()
        rows.append(("mosquitto_pub -l", "%9.0f msgs/s (%d of %d in %.2f s)" % (n / span if span else 0, n, count, span)))
    finally:
        broker.close()
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zolma", action="append")
    ap.add_argument("--peer", default=os.path.join(HERE, "..", "build", "bench", "udp_peer"))
    ap.add_argument("--what", default="burst,rule,mqtt")
    ap.add_argument("--lines", type=int, default=50, help="process lines of ten SENDs each")
    ap.add_argument("--seconds", type=float, default=3.0)
    a = ap.parse_args()
    binaries = a.zolma or [os.path.join(HERE, "..", "build", "zolma")]
    what = a.what.split(",")
    for name, fn in (("burst", lambda: bench_burst(binaries, a.peer)),
                     ("rule", lambda: bench_rule(binaries, a.peer, a.lines, a.seconds)),
                     ("mqtt", lambda: bench_mqtt(binaries, a.lines, a.seconds))):
        if name not in what:
            continue
        print("[%s] (load %s)" % (name, loadavg()), flush=True)
        for who, text in fn():
            print("  %-28s %s" % (who, text), flush=True)


if __name__ == "__main__":
    main()
