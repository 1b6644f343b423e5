"""Home Assistant discovery against a real Mosquitto broker, read back with
mosquitto_sub and a JSON parser of its own: one device per installation with
ids that survive a move, DIMs announced when they appear and withdrawn when
deleted, the components HA= asks for; and two installations run from one
program file with --dir keep their own client ids."""
import json
import os
import re
import time

from mqtt_broker import USERS, broker  # noqa: F401 (fixture)
from zolma_harness import Zolma, wait_listing


def side(b, extra):
    return "MQTT SERVER=127.0.0.1 PORT=%d USER=zolma PWD=%s %s" % (b.port, USERS["zolma"], extra)


def configs(b, count, seconds=30):
    """The retained discovery configurations, once there are `count` of them."""
    end = time.time() + seconds
    got = {}
    while time.time() < end:
        # mosquitto_sub prints an empty message it sees live (a withdrawn
        # configuration) as "(null)".
        got = {t: json.loads(p) for t, p in b.retained("homeassistant/#", count=count).items()
               if p and p != "(null)"}
        if len(got) == count:
            return got
        time.sleep(0.2)
    raise AssertionError("expected %d configurations, got %r" % (count, got))


def test_discovery_follows_the_dims_and_the_ha_option(broker):
    b = broker
    ha = "HA=T:switch,F:binary_sensor,TEMP:sensor:\u00b0C:temperature,STAMP:sensor"
    ini = ("\\\\\\dimnew n=Q t=STR s=1\n\\\\\\dimnew n=T t=BYTE s=2\n"
           "\\\\\\com dim=Q conn on rx %s tx %s\n" % (
               side(b, "TOPIC=zd/cmd SETTABLE=Y"),
               side(b, "TOPIC=zd/state MIRROR=T,F,TEMP,STAMP DISCOVERY=Y " + ha)))
    z = Zolma(ini=ini)
    try:
        z.wait_prompt()
        got = configs(b, 2)
        node = open(os.path.join(z.dir, "zolma.id")).read().strip()
        assert re.fullmatch(r"[0-9a-f]{16}", node)
        name = re.sub(r"[^A-Za-z0-9_-]", "_", os.path.basename(z.dir))
        device_id = name + "_" + node
        switch = got["homeassistant/switch/%s/T_1/config" % device_id]
        assert switch["command_topic"] == "zd/state/T/1/set" and switch["state_topic"] == "zd/state/T/1"
        assert (switch["payload_on"], switch["payload_off"], switch["state_on"], switch["state_off"]) == ("1", "0", "1", "0")
        assert switch["unique_id"] == device_id + "_T_1"
        assert switch["device"]["identifiers"] == [device_id]
        assert switch["device"]["name"] == "ZOLMA " + os.path.basename(z.dir)
        # DIMs made after the side connected are announced.
        z.cmd("dimnew n=F t=I16 s=1")
        z.cmd("dimnew n=TEMP t=R32 s=1")
        z.cmd("dimnew n=STAMP t=DT s=1")
        got = configs(b, 5)
        binary = got["homeassistant/binary_sensor/%s/F_0/config" % device_id]
        assert "command_topic" not in binary and binary["payload_on"] == "1"
        temp = got["homeassistant/sensor/%s/TEMP_0/config" % device_id]
        assert (temp["unit_of_measurement"], temp["device_class"], temp["state_class"]) == (
            "\u00b0C", "temperature", "measurement")
        stamp = got["homeassistant/sensor/%s/STAMP_0/config" % device_id]
        assert stamp["device_class"] == "timestamp" and "as_datetime" in stamp["value_template"]
        assert len({c["device"]["identifiers"][0] for c in got.values()}) == 1  # one device
        # A set through the switch's command topic writes the element.
        b.pub("zd/state/T/1/set", "1")
        wait_retained = time.time() + 30
        while b.retained("zd/state/T/1").get("zd/state/T/1") != "1":
            assert time.time() < wait_retained
            time.sleep(0.2)
        # A deleted DIM's configuration and value are withdrawn.
        assert b.retained("zd/state/F/0").get("zd/state/F/0") == "0"
        z.cmd("dimdel n=F")
        # The broker may still hold F's configuration when a reader subscribes:
        # read again until the withdrawal has reached it.
        end = time.time() + 40
        while True:
            got = configs(b, 4)
            if not any("/F_0/" in t for t in got):
                break
            assert time.time() < end, got
            time.sleep(0.2)
        end = time.time() + 30
        while True:
            left = {t: v for t, v in b.retained("zd/state/F/+", count=1).items() if v and v != "(null)"}
            if not left:
                break
            assert time.time() < end, left
            time.sleep(0.2)
    finally:
        z.close()


def test_two_installations_from_one_program_file_have_their_own_client_ids(broker):
    b = broker
    ini = ("\\\\\\dimnew n=Q t=STR s=1\n"
           "\\\\\\com dim=Q txconn txon tx %s\n" % side(b, "TOPIC=two/state"))
    first = Zolma(ini=ini, start=False)
    second = Zolma(ini=ini, start=False)
    try:
        first.start()
        # The same program file, another installation directory.
        second.path = first.path
        second.start(["--dir=" + second.dir])
        first.wait_prompt()
        second.wait_prompt()
        for z in (first, second):
            wait_listing(z, "MQTT connected to", dim="Q")
        avail = b.retained("zolma/+/availability", count=2)
        assert len(avail) == 2 and set(avail.values()) == {"online"}, avail
        # Neither knocks the other off the broker: a while later both sessions
        # are still the first ones.
        time.sleep(3)
        for z in (first, second):
            listing = z.cmd("dimnew list=Q")
            assert "lost" not in listing, listing
    finally:
        first.close()
        second.close()
