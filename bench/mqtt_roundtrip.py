#!/usr/bin/python3
"""Round trip of a command through a real Mosquitto broker.

ZOLMA chain: the driver publishes to installation A's RX topic the line
"send L send L TOPIC=bench/back <n>"; A's executor runs it and A's TX side
publishes "send L TOPIC=bench/back <n>" to B; B's executor runs that and B's
TX side publishes "<n>" on bench/back, where the driver receives it. Two
installations relay, three passes through the broker.

Relay baseline, same shape: two relays made of the Mosquitto clients
(mosquitto_sub -t x | mosquitto_pub -l -t y), driver -> relay 1 -> relay 2
-> driver, on the same broker in the same run.

Measured: round trip p50/p99 over N messages sent one at a time, and the
sustained rate over N messages with at most WINDOW in flight. Both runs use
the default settings of a user (QoS 0; the DIM sides' default cycle times).

Usage: bench/mqtt_roundtrip.py [--zolma build/zolma] [-n 1000]
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import paho.mqtt.client as mqtt  # noqa: E402  (Debian python3-paho-mqtt)

from mqtt_broker import USERS, Broker  # noqa: E402

WINDOW = 20


class Driver:
    def __init__(self, broker, out_topic, back_topic):
        self.out_topic = out_topic
        self.cond = threading.Condition()
        self.got = {}
        self.c = mqtt.Client(client_id="bench-driver-%d" % os.getpid())
        self.c.username_pw_set("zolma", USERS["zolma"])
        self.c.on_message = self._on_message
        self.c.connect("127.0.0.1", broker.port)
        self.c.subscribe(back_topic, 0)
        self.c.loop_start()

    def _on_message(self, _c, _u, msg):
        now = time.perf_counter()
        text = msg.payload.decode("latin-1").strip()
        with self.cond:
            self.got[text] = now
            self.cond.notify_all()

    def wait_for(self, key, timeout):
        end = time.time() + timeout
        with self.cond:
            while key not in self.got:
                left = end - time.time()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.got[key]

    def latency(self, make, n):
        times = []
        for i in range(n):
            key = "L%d" % i
            t0 = time.perf_counter()
            self.c.publish(self.out_topic, make(key), 0)
            t1 = self.wait_for(key, 10)
            if t1 is None:
                raise RuntimeError("message %s lost" % key)
            times.append((t1 - t0) * 1000)
        times.sort()
        return statistics.median(times), times[int(len(times) * 0.99) - 1]

    def rate(self, make, n):
        t0 = time.perf_counter()
        for i in range(n):
            if i >= WINDOW and self.wait_for("R%d" % (i - WINDOW), 30) is None:
                raise RuntimeError("message R%d lost" % (i - WINDOW))
            self.c.publish(self.out_topic, make("R%d" % i), 0)
        if self.wait_for("R%d" % (n - 1), 30) is None:
            raise RuntimeError("last message lost")
        return n / (time.perf_counter() - t0)

    def close(self):
        self.c.loop_stop()
        self.c.disconnect()


def warm(driver, make, key):
    for _ in range(100):
        driver.c.publish(driver.out_topic, make(key), 0)
        if driver.wait_for(key, 0.5) is not None:
            return
    raise RuntimeError("the chain never answered")


def run_relays(broker, n):
    auth = broker.client_args()
    procs = []
    for src, dst in (("relay/go", "relay/mid"), ("relay/mid", "relay/back")):
        sub = subprocess.Popen(["mosquitto_sub"] + auth + ["-t", src], stdout=subprocess.PIPE)
        pub = subprocess.Popen(["mosquitto_pub"] + auth + ["-t", dst, "-l"], stdin=sub.stdout)
        sub.stdout.close()
        procs += [sub, pub]
    d = Driver(broker, "relay/go", "relay/back")
    try:
        make = lambda key: key  # noqa: E731
        warm(d, make, "warm")
        return d.latency(make, n), d.rate(make, n)
    finally:
        d.close()
        for p in procs:
            p.terminate()
            p.wait()


def run_zolma(broker, zolma, n, ms):
    from zolma_harness import Zolma

    def side(extra):
        return "MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s %s" % (broker.port, USERS["zolma"], extra)

    program = "process program\n\\\\\\1; proc msg=bench\n"
    sleep = "\\\\\\com fl=e dim=L ms=%d\n" % ms if ms is not None else ""
    ini = ("\\\\\\dimnew fl=e n=L t=STR s=1\n\\\\\\com fl=e dim=L conn on rx %s tx %s\n" + sleep +
           "\\\\\\proc fl=e file=p.cvp run\n")
    os.environ["ZOLMA_BIN"] = zolma
    a = Zolma(ini=ini % (side("TOPIC=bench/a"), side("TOPIC=bench/b")), files={"p.cvp": program})
    b = Zolma(ini=ini % (side("TOPIC=bench/b"), side("TOPIC=bench/unused")), files={"p.cvp": program})
    d = Driver(broker, "bench/a", "bench/back")
    try:
        a.wait_prompt()
        b.wait_prompt()
        make = lambda key: "send L send L TOPIC=bench/back " + key  # noqa: E731
        warm(d, make, "warm")
        return d.latency(make, n), d.rate(make, n)
    finally:
        d.close()
        a.close()
        b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zolma", default=os.path.join(HERE, "..", "build", "zolma"))
    ap.add_argument("-n", type=int, default=1000)
    ap.add_argument("--ms", type=int, default=None, help="COM MS= of the DIM sides (default: left as a user has it)")
    args = ap.parse_args()
    broker = Broker()
    try:
        (zp50, zp99), zrate = run_zolma(broker, os.path.abspath(args.zolma), args.n, args.ms)
        (rp50, rp99), rrate = run_relays(broker, args.n)
    finally:
        broker.close()
    print("%-28s %10s %10s %10s" % ("chain (%d messages)" % args.n, "p50 ms", "p99 ms", "msgs/s"))
    print("%-28s %10.2f %10.2f %10.1f" % ("zolma A -> B -> back", zp50, zp99, zrate))
    print("%-28s %10.2f %10.2f %10.1f" % ("mosquitto_sub|pub relays", rp50, rp99, rrate))
    print("ratio zolma/relay: p50 %.1fx, p99 %.1fx, rate %.2fx" % (zp50 / rp50, zp99 / rp99, zrate / rrate))


if __name__ == "__main__":
    main()
