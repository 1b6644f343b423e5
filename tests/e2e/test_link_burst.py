"""Bursts on the network link kinds: UDP and MQTT sides send every queued
message at once and hold far more than 100; the device kinds keep one
message per TX cycle. The other ends are independent: a Python socket,
mosquitto_sub, a second installation."""
import re
import socket
import threading
import time

import pexpect
import pytest

from mqtt_broker import USERS, broker  # noqa: F401 (fixture)
from zolma_harness import SANITIZER, free_udp_port, wait_listing, wait_value, Zolma

PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"


def installation(link_line, dims="\\\\\\dimnew n=L t=STR s=4\n\\\\\\dimnew n=V t=I32 s=4\n"):
    z = Zolma(ini=dims + link_line + "\\\\\\proc file=zolma.cvp run\n", files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z


class Receiver:
    """A UDP socket read by its own thread; every datagram is kept with its
    arrival time. The receive buffer is made as large as the system allows."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for opt in (33, socket.SO_RCVBUF):  # SO_RCVBUFFORCE (needs privileges), then the plain one
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, opt, 16 << 20)
                break
            except OSError:
                pass
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.got = []
        self.cond = threading.Condition()
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def buffer_bytes(self):
        return self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)

    def _read(self):
        while self.running:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.cond:
                self.got.append((time.monotonic(), data.decode("latin-1")))
                self.cond.notify_all()

    def wait(self, count, seconds=60):
        end = time.time() + seconds
        with self.cond:
            while len(self.got) < count and time.time() < end:
                self.cond.wait(0.2)
            return list(self.got)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def macro(z, lines):
    z.write("burst.txt", "burst\n" + "".join("\\\\\\%s\n" % l for l in lines))
    return z.cmd("macro file=burst.txt")


def test_udp_burst_from_a_macro_arrives_whole_and_in_order():
    r = Receiver()
    # Loopback UDP has no flow control: the burst is as long as the
    # receiver's buffer holds for sure (1,000 where the system allows it),
    # so that a receiver descheduled on a loaded machine loses nothing.
    count = min(1000, r.buffer_bytes() // 2048)
    assert count > 200, r.buffer_bytes()
    z = installation("\\\\\\com dim=L txconn txon tx udp 127.0.0.1 %d\n" % r.port)
    try:
        out = macro(z, ["send L m%d" % i for i in range(count)])
        assert out.count("...commad sent to DIM L") == count, out[-1000:]
        assert "queue full" not in out
        got = r.wait(count)
        assert [d for _, d in got] == ["m%d" % i for i in range(count)]
        time.sleep(0.3)
        assert len(r.got) == count  # nothing more came
    finally:
        z.close()
        r.close()


def test_device_kind_keeps_one_message_per_cycle():
    """A ZEB bus over UDP: a burst of five commands leaves one per TX cycle
    (100 ms for a ZEB DIM), measured at the receiving socket."""
    r = Receiver()
    z = installation("\\\\\\com dim=BUS txconn txon tx zebudp 127.0.0.1 %d\n" % r.port,
                     dims="\\\\\\dimnew n=BUS t=ZEB\n")
    try:
        out = macro(z, ["send BUS put_info a1"] * 5)
        assert out.count("...commad sent to DIM BUS") == 5, out
        got = r.wait(5)
        assert len(got) == 5
        gaps = [b[0] - a[0] for a, b in zip(got, got[1:])]
        # Four cycles apart in all (a sender held up on a loaded machine can
        # shorten one gap, never the whole span by much); a drained queue
        # would take a millisecond.
        assert got[-1][0] - got[0][0] >= 0.3, gaps
        assert sorted(gaps)[len(gaps) // 2] >= 0.08, gaps
        assert len({d for _, d in got}) == 1  # the same packet each time
    finally:
        z.close()
        r.close()


def test_first_message_after_the_peer_comes_back_arrives():
    """A datagram refused by the peer's closed port leaves an error on the
    sending socket; the next message, sent while the peer is up, must still
    arrive and not be eaten by that stale error."""
    port = free_udp_port()
    a = installation("\\\\\\com dim=L txconn txon tx udp 127.0.0.1 %d\n" % port)
    b = None
    try:
        assert "...commad sent to DIM L" in a.cmd("send L put V.0 1")  # refused: nobody listens
        time.sleep(0.5)  # the refusal has come back
        b = installation("\\\\\\com dim=L rxconn rxon rx udp ANY %d\n" % port)
        wait_value(b, "V.0", "0")
        a.cmd("send L put V.0 2")
        wait_value(b, "V.0", "2", seconds=20)
        # The refusal of the first one is said on the sender.
        wait_listing(a, "Connection refused")
    finally:
        a.close()
        if b:
            b.close()


@pytest.mark.parametrize("qos", ["0", "1"])
def test_mqtt_burst_reaches_mosquitto_sub_whole_and_in_order(broker, qos):
    b = broker
    count = 1000
    w = b.watch("burst/out")
    z = installation("\\\\\\com dim=L txconn txon tx MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s "
                     "TOPIC=burst/out QOS=%s\n" % (b.port, USERS["zolma"], qos))
    try:
        wait_listing(z, "MQTT connected to")
        out = macro(z, ["send L m%d" % i for i in range(count)])
        assert out.count("...commad sent to DIM L") == count, out[-1000:]
        got = w.wait(count, timeout=120)
        assert got == ["burst/out m%d" % i for i in range(count)], got[:5]
    finally:
        z.close()
        w.close()


def test_mqtt_burst_between_two_installations_runs_every_line_once(broker):
    """1,000 SENDs in one macro, through the broker to a second installation
    whose executor runs each line once: the receiving side takes the burst
    as fast as its executor does, without dropping any."""
    b = broker
    side = "MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s TOPIC=%%s QOS=1" % (b.port, USERS["zolma"])
    a = installation("\\\\\\com dim=L txconn txon tx %s\n" % (side % "two/b"))
    z = installation("\\\\\\com dim=L rxconn rxon rx %s\n" % (side % "two/b"))
    try:
        wait_listing(a, "MQTT connected to")
        wait_listing(z, "MQTT connected to")
        count = 1000
        out = macro(a, ["send L put V.0 V.0 + 1"] * (count - 1) + ["send L put V.1 1"])
        assert out.count("...commad sent to DIM L") == count, out[-1000:]
        wait_value(z, "V.1", "1", 120)
        assert str(count - 1) in z.cmd("read V.0").split()
    finally:
        a.close()
        z.close()


def test_network_queue_limit_is_said_once_and_exit_counts_the_rest():
    """An SMTP side whose server is down keeps its batch (100 mails); then,
    with TXQ=30, its TX queue fills: SEND refuses the rest with one line, and
    the exit counts every accepted message that never left."""
    dead = free_udp_port()  # nothing listens on that TCP port either, in practice
    z = installation("\\\\\\com dim=L txconn txon tx SMTP SERVER=127.0.0.1 PORT=%d USER=u PWD=p "
                     "FROM=a@localhost TO=b@localhost SUBJ=zolma EVERY=3600\n" % dead)
    try:
        out = macro(z, ["send L put V.0 %d" % i for i in range(100)])
        assert out.count("...commad sent to DIM L") == 100
        # The batch took all of them: the TX queue is empty again.
        end = time.time() + 30
        while not re.search(r"TX\(\w+ Q:0/0 ", z.cmd("dimnew list=L")):
            assert time.time() < end
            time.sleep(0.2)
        assert "...setting TX queue size" in z.cmd("com dim=L txq=30")
        out = macro(z, ["send L put V.1 %d" % i for i in range(50)])
        assert out.count("...commad sent to DIM L") == 30, out[-2000:]
        assert out.count("...TX queue full, message dropped") == 1, out[-2000:]
        z.proc.send("quit\r")
        z.proc.expect_exact("Exit ? (Y/N) ")
        z.proc.send("Y\r")
        z.proc.expect_exact("... 130 queued TX messages discarded")
        z.proc.expect(pexpect.EOF)
    finally:
        z.close()


def test_txq_option_words():
    z = installation("")
    try:
        out = z.cmd("com dim=L txq=12,1")
        assert "...setting TX queue size" in out
        out = z.cmd("com dim=L txq=many")
        assert "Wrong TX queue size." in out
        assert "...setting TX queue size" not in out
    finally:
        z.close()
