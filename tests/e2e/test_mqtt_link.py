"""The MQTT link kind against a real Mosquitto broker: two installations
drive each other through it, and the Mosquitto clients (mosquitto_pub,
mosquitto_sub) are the independent other end."""
import json
import re
import subprocess
import time

import pytest

from mqtt_broker import USERS, broker  # noqa: F401 (fixture)
from zolma_harness import Zolma, wait_listing, wait_value

PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"


def side(b, kind_side, extra, user="zolma", tls=False, password=None):
    port = b.tls_port if tls else b.port
    words = "MQTT SERVER=%s PORT=%d USER=%s PWD=%s %s" % (
        "localhost" if tls else "127.0.0.1", port, user, password or USERS[user], extra)
    if tls:
        words += " TLS_SSL=Y CAFILE=%s" % b.ca
    return words


def installation(link_line=None, program=PROGRAM):
    ini = "\\\\\\dimnew n=L t=STR s=4\n\\\\\\dimnew n=V t=I32 s=4\n"
    if link_line:
        ini += link_line
    ini += "\\\\\\proc file=zolma.cvp run\n"
    z = Zolma(ini=ini, files={"zolma.cvp": program})
    z.wait_prompt()
    return z






def connected(z, sides=("RX", "TX")):
    for s in sides:
        wait_listing(z, "MQTT connected to")
    return z


def test_a_burst_arrives_whole_and_in_order(broker):
    """Eighty SENDs in one macro: the TX side paces the queued burst, the RX
    side hands each message over while the executor may still hold the
    previous one; every line runs once, in order."""
    b = broker
    line = "\\\\\\com dim=L conn on rx %s tx %s\n"
    a = installation(line % (side(b, "RX", "TOPIC=u/a QOS=1"), side(b, "TX", "TOPIC=u/b QOS=1")))
    z = installation(line % (side(b, "RX", "TOPIC=u/b QOS=1"), side(b, "TX", "TOPIC=u/a QOS=1")))
    try:
        connected(a)
        connected(z)
        count = 40
        a.write("burst.txt", "burst\n" + "".join(
            "\\\\\\send L put V.0 V.0 + 1\n\\\\\\send L if cmp = V.1 , %d then put V.1 %d\n" % (i, i + 1)
            for i in range(count)))
        out = a.cmd("macro file=burst.txt")
        assert out.count("...commad sent to DIM L") == 2 * count, out[-2000:]
        wait_value(z, "V.1", str(count), 60)
        wait_value(z, "V.0", str(count))
        # Nothing more comes: each line ran exactly once.
        a.cmd("send L put V.2 1")
        wait_value(z, "V.2", "1")
        assert str(count) in z.cmd("read V.0").split()
    finally:
        a.close()
        z.close()


@pytest.mark.parametrize("qos,payload", [
    ("0", ""),
    ("1", "ENC=CRYP KEY=Shared-Secret KMOD=AES_SHA256_10_0 ZIP=Y"),
    ("2", "ENC=B64"),
    ("1", "SIGN=Y KEY=Sign-Secret"),
])
def test_two_installations_drive_each_other(broker, qos, payload):
    b = broker
    line = "\\\\\\com dim=L conn on rx %s tx %s\n"
    a = installation(line % (side(b, "RX", "TOPIC=t/a QOS=%s %s" % (qos, payload)),
                             side(b, "TX", "TOPIC=t/b QOS=%s %s" % (qos, payload))))
    z = installation(line % (side(b, "RX", "TOPIC=t/b QOS=%s %s" % (qos, payload)),
                             side(b, "TX", "TOPIC=t/a QOS=%s %s" % (qos, payload))))
    try:
        connected(a)
        connected(z)
        z.cmd("send L put V.0 42")
        wait_value(a, "V.0", "42")
        a.cmd("send L put V.1 V.0 + 1")  # evaluated on the receiving side
        wait_value(z, "V.1", "1")
        # Several lines in one message each run, in order.
        a.cmd("send L put V.2 5")
        a.cmd("send L put V.2 V.2 * 3")
        wait_value(z, "V.2", "15")
        listing = a.cmd("dimnew list=L")
        assert "RX conn: (ON) MQTT" in listing and "TX conn: (ON) MQTT" in listing
        assert USERS["zolma"] not in listing and "PWD=" not in listing
        if "KEY=" in payload:
            assert "Shared-Secret" not in listing
        stat = a.cmd("dimstat L.RXCONN") + a.cmd("dimstat L.TXPROC")
        assert "ON" in stat
        # Only RX sessions subscribe (a TX session would collect its own messages).
        subscribers = re.findall(r"Received SUBSCRIBE from (\S+)", b.log())
        assert subscribers and all(s.endswith("-rx") for s in subscribers), subscribers
    finally:
        a.close()
        z.close()


def test_mosquitto_clients_talk_to_an_installation_over_tls(broker):
    """The password is asked at the prompt; the broker's certificate is
    checked against the test CA; mosquitto_pub and mosquitto_sub are the
    other end, also through TLS."""
    b = broker
    z = installation()
    try:
        rx = side(b, "RX", "TOPIC=home/cmd TOPIC=home/+/cmd QOS=1", tls=True, password="_ASK_")
        tx = side(b, "TX", "TOPIC=home/out QOS=1", tls=True, password="_ASK_")
        z.proc.send("com dim=L rx %s tx %s\r" % (rx, tx))
        z.proc.expect_exact("...insert L RX PWD: ")
        z.proc.send(USERS["zolma"] + "\r")
        z.proc.expect_exact("...insert L TX PWD: ")
        z.proc.send(USERS["zolma"] + "\r")
        out = z.wait_prompt()
        out += z.cmd("com dim=L conn on")
        connected(z)
        b.pub("home/cmd", "put V.0 7", tls=True)
        wait_value(z, "V.0", "7")
        # A wildcard filter, and two lines in one message.
        b.pub("home/kitchen/cmd", "put V.1 8\nput V.2 V.1 + 1", tls=True)
        wait_value(z, "V.2", "9")
        # TX: the side's topic, and a TOPIC= word for one message.
        w = b.watch("home/#", tls=True)
        z.cmd("send L hello there")
        z.cmd("send L TOPIC=home/other ping")
        got = w.wait(2)
        w.close()
        assert got == ["home/out hello there", "home/other ping"], got
        out += z.cmd("dimnew list=L")
        assert USERS["zolma"] not in out
    finally:
        z.close()


@pytest.mark.parametrize("case,words,expected", [
    ("wrong password", lambda b: side(b, "RX", "TOPIC=x", password="not-the-password"),
     "Connection Refused: not authorised"),
    ("untrusted CA", lambda b: side(b, "RX", "TOPIC=x", tls=True).replace(b.ca, b.other_ca),
     "certificate verify failed"),
    ("system CAs only", lambda b: side(b, "RX", "TOPIC=x", tls=True).replace(" CAFILE=" + b.ca, ""),
     "certificate verify failed"),
    ("nothing listening", lambda b: "MQTT SERVER=127.0.0.1 PORT=1 TOPIC=x", "Connection refused"),
])
def test_refused_connections_say_why(broker, case, words, expected):
    z = installation("\\\\\\com dim=L rxconn rxon rx %s\n" % words(broker))
    try:
        out = wait_listing(z, expected)
        assert "MQTT connected" not in out, case
        assert "not-the-password" not in out
        wait_value(z, "V.0", "0")
    finally:
        z.close()


def test_parameter_errors_leave_the_side_off(broker):
    z = installation()
    try:
        for words, why in [("MQTT TOPIC=x", "SERVER= missing"),
                           ("MQTT SERVER=127.0.0.1 QOS=3 TOPIC=x", "bad QOS="),
                           ("MQTT SERVER=127.0.0.1 TOPIC=a/b#", "bad TOPIC=")]:
            out = z.cmd("com dim=L rxconn rx " + words)
            assert "...error connecting DIM L" in out, words
            wait_listing(z, why)
            z.cmd("com dim=L clroutmsg")
    finally:
        z.close()


def test_broker_restart_keeps_qos1_messages_and_availability(broker):
    b = broker
    a = installation("\\\\\\com dim=L txconn txon tx %s\n" % side(b, "TX", "TOPIC=r/cmd QOS=1 AVAIL=r/a/avail"))
    z = installation("\\\\\\com dim=L rxconn rxon rx %s\n" % side(b, "RX", "TOPIC=r/cmd QOS=1"))
    try:
        connected(a)
        connected(z)
        assert b.retained("r/a/avail", user="watcher") == {"r/a/avail": "online"}
        a.cmd("send L put V.0 1")
        wait_value(z, "V.0", "1")
        b.stop()
        wait_listing(a, "lost, reconnecting")
        # Kept while the broker is away, in order: the last line needs the others.
        for line in ("put V.1 2", "put V.2 3", "put V.3 V.1 + V.2"):
            a.cmd("send L " + line)
        b.start()
        wait_value(z, "V.3", "5", seconds=60)
        for adr, value in (("V.1", "2"), ("V.2", "3")):
            wait_value(z, adr, value)
        # A clean disconnect says "offline"; connecting again says "online".
        a.cmd("com dim=L txoff")
        assert "...DIM L disconnected" in a.cmd("com dim=L txdisc")
        assert b.retained("r/a/avail") == {"r/a/avail": "offline"}
        a.cmd("com dim=L txconn txon")
        end = time.time() + 20
        while b.retained("r/a/avail") != {"r/a/avail": "online"}:
            assert time.time() < end
            time.sleep(0.2)
        # The will: a program that dies leaves "offline" behind.
        a.proc.kill(9)
        a.proc.wait()
        end = time.time() + 20
        while b.retained("r/a/avail") != {"r/a/avail": "offline"}:
            assert time.time() < end
            time.sleep(0.2)
    finally:
        a.close()
        z.close()


MIRROR_PROGRAM = "process program\n\\\\\\cmp = V.1 , 7; put V.2 V.1 * 6\n"


def wait_retained(b, topic, expected, seconds=20):
    end = time.time() + seconds
    got = {}
    while time.time() < end:
        got = b.retained(topic)
        if got.get(topic) == expected:
            return
        time.sleep(0.2)
    raise AssertionError("%s never became %r: %r" % (topic, expected, got))


def test_mirror_and_set_through_the_mosquitto_clients(broker):
    b = broker
    z = installation("\\\\\\com dim=L conn on rx %s tx %s\n" % (
        side(b, "RX", "TOPIC=zb/cmd SETTABLE=Y"), side(b, "TX", "TOPIC=zb/state MIRROR=V,L DISCOVERY=Y")),
        program=MIRROR_PROGRAM)
    try:
        connected(z)
        state = b.retained("zb/state/V/+", count=4, user="watcher")
        assert state == {"zb/state/V/%d" % i: "0" for i in range(4)}, state
        # Home Assistant discovery: one retained configuration per element,
        # read with a JSON parser of its own.
        configs = {t: json.loads(p) for t, p in b.retained("homeassistant/#", count=8).items()}
        assert len(configs) == 8, configs
        number = [c for t, c in configs.items() if t.startswith("homeassistant/number/") and c["name"] == "V.1"]
        text = [c for t, c in configs.items() if t.startswith("homeassistant/text/") and c["name"] == "L.3"]
        assert number and text, configs
        assert number[0]["state_topic"] == "zb/state/V/1"
        assert number[0]["command_topic"] == "zb/state/V/1/set"
        assert text[0]["command_topic"] == "zb/state/L/3/set"
        assert len({c["unique_id"] for c in configs.values()}) == 8
        avail = number[0]["availability_topic"]
        assert b.retained(avail) == {avail: "online"}
        # A set message is a DIMWRITE of that element; the rule reacts and
        # its result is mirrored.
        b.pub("zb/state/V/1/set", "7", user="watcher")
        wait_value(z, "V.1", "7")
        wait_retained(b, "zb/state/V/2", "42")
        b.pub("zb/state/L/3/set", "hello  world", user="watcher")
        wait_retained(b, "zb/state/L/3", "hello world")
        # Writes on the console are mirrored too.
        z.cmd("write V.0 -5")
        wait_retained(b, "zb/state/V/0", "-5")
        # Refused: a value the element's type does not take, an element
        # beyond the DIM, a DIM address as value (never read).
        for topic, payload, why in [("zb/state/V/0/set", "abc", "error writing"),
                                    ("zb/state/V/9/set", "1", "V.9 error"),
                                    ("zb/state/V/0/set", "V.2", "error writing")]:
            b.pub(topic, payload, user="watcher")
            wait_listing(z, "MQTT set %s refused: " % topic)
            wait_listing(z, why)
        wait_value(z, "V.0", "-5")
    finally:
        z.close()


def test_malformed_and_huge_payloads(broker, tmp_path):
    b = broker
    z = installation("\\\\\\com dim=L rxconn rxon rx %s\n" % side(b, "RX", "TOPIC=m/# ENC=B64"))
    try:
        connected(z)
        huge = tmp_path / "huge"
        huge.write_bytes(b"put V.0 1\n" * 120000)  # 1.2 MB
        subprocess.run(["mosquitto_pub"] + b.client_args() + ["-t", "m/huge", "-f", str(huge)], check=True)
        wait_listing(z, "MQTT message on m/huge dropped: 1200000 bytes")
        junk = tmp_path / "junk"
        junk.write_bytes(bytes(range(256)) * 40 + b"\n\n\r\n%%%\n")
        subprocess.run(["mosquitto_pub"] + b.client_args() + ["-t", "m/junk", "-f", str(junk)], check=True)
        b.pub("m/empty", "")
        b.pub("m/ok", "cHV0IFYuMiAz")  # "put V.2 3" in base64
        wait_value(z, "V.2", "3")
        assert z.cmd("read V.0").split().count("1") == 0
    finally:
        z.close()


def test_changed_filters_replace_the_old_ones(broker):
    """The RX session persists at the broker; a filter dropped from TOPIC=
    delivers nothing after the side is connected again."""
    b = broker
    z = installation("\\\\\\com dim=L rxconn rxon rx %s\n" % side(b, "RX", "TOPIC=old/cmd QOS=1"))
    try:
        connected(z)
        b.pub("old/cmd", "put V.0 1")
        wait_value(z, "V.0", "1")
        z.cmd("com dim=L rxoff")
        assert "...DIM L disconnected" in z.cmd("com dim=L rxdisc")
        z.cmd("com dim=L clroutmsg rx " + side(b, "RX", "TOPIC=new/cmd QOS=1"))
        z.cmd("com dim=L rxconn rxon")
        connected(z)
        b.pub("old/cmd", "put V.0 2")
        b.pub("new/cmd", "put V.1 3")
        wait_value(z, "V.1", "3")
        wait_value(z, "V.0", "1")
    finally:
        z.close()


def test_tx_side_sharing_the_rx_session(broker):
    """TX _SHARE_ publishes through the RX side's session with its own
    topic; a received line that sends answers through it."""
    b = broker
    z = installation("\\\\\\com dim=L conn on rx %s tx _SHARE_ TOPIC=s/out QOS=1\n" % side(b, "RX", "TOPIC=s/in"))
    try:
        connected(z)
        w = b.watch("s/out")
        b.pub("s/in", "send L answer 42")
        got = w.wait(1)
        w.close()
        assert got == ["s/out answer 42"], got
    finally:
        z.close()


def test_receive_queue_keeps_the_newest_when_full(broker):
    """Messages that arrive while the RX process is stopped wait in the
    session, at most 1000 (the oldest go, with one note)."""
    b = broker
    z = installation("\\\\\\com dim=L rxconn rxon rx %s\n" % side(b, "RX", "TOPIC=f/cmd QOS=1"))
    try:
        connected(z)
        z.cmd("com dim=L rxoff")
        lines = "".join("put V.0 %d\n" % i for i in range(1, 1201))
        subprocess.run(["mosquitto_pub"] + b.client_args() + ["-t", "f/cmd", "-q", "1", "-l"], input=lines,
                       text=True, check=True, timeout=60)
        # The broker's log shows when all of them went out to the session.
        end = time.time() + 30
        while len(re.findall(r"Sending PUBLISH to \S+-rx .*'f/cmd'", b.log())) < 1200:
            assert time.time() < end, len(re.findall(r"Sending PUBLISH to \S+-rx .*'f/cmd'", b.log()))
            time.sleep(0.2)
        z.cmd("com dim=L rxon")
        wait_listing(z, "MQTT receive queue full (1000): oldest messages dropped")
        # The first 200 were dropped; what the RX queue took starts at 201.
        end = time.time() + 20
        while True:
            values = [int(v) for v in re.findall(r"^\s*(\d+)\s*$", z.cmd("read V.0").replace("\r", ""), re.M)]
            if values and values[-1] >= 201:
                break
            assert time.time() < end, values
            time.sleep(0.2)
    finally:
        z.close()


def test_signed_side_refuses_settable(broker):
    """Set messages carry no signature: an RX side with SIGN=Y does not take
    SETTABLE=Y, and says so, instead of letting unsigned writes through."""
    b = broker
    z = installation()
    try:
        out = z.cmd("com dim=L txconn txon tx " + side(b, "TX", "TOPIC=sg/state MIRROR=V"))
        out = z.cmd("com dim=L rxconn rx " + side(b, "RX", "TOPIC=sg/cmd SETTABLE=Y SIGN=Y KEY=k1"))
        assert "...error connecting DIM L" in out
        wait_listing(z, "SETTABLE=Y cannot be used with SIGN=Y (set messages carry no signature)")
        assert "(OFF) MQTT" in z.cmd("dimnew list=L")
    finally:
        z.close()


def test_retained_set_message_is_written_once_and_cleared(broker):
    b = broker
    link = "\\\\\\com dim=L conn on rx %s tx %s\n" % (
        side(b, "RX", "TOPIC=rs/cmd SETTABLE=Y"), side(b, "TX", "TOPIC=rs/state MIRROR=V"))
    # Kept by the broker before the installation subscribes.
    b.pub("rs/state/V/1/set", "7", retain=True)
    z = installation(link)
    try:
        connected(z)
        wait_value(z, "V.1", "7")
        # The broker no longer keeps it ...
        end = time.time() + 20
        while b.retained("rs/state/V/+/set", count=1).get("rs/state/V/1/set"):
            assert time.time() < end, "the retained set message was not cleared"
        # ... so a new connection does not write it again.
        z.cmd("write V.1 3")
        z.cmd("com dim=L rxoff")
        z.cmd("com dim=L rxdisc")
        z.cmd("com dim=L clroutmsg")
        z.cmd("com dim=L rxconn rxon")
        wait_listing(z, "MQTT connected to")
        b.pub("rs/cmd", "put V.2 1")  # sent after the subscription: once it ran, a kept one would have too
        wait_value(z, "V.2", "1")
        wait_value(z, "V.1", "3")
    finally:
        z.close()
