"""Condition words of process lines between two real installations: a button
on one (a DIM written at its prompt) toggles a lamp on the other over UDP,
exactly once per press however long the button is held; and LOCATION with
a sun word at the prompt."""
import os
import re
import socket
import time

from zolma_harness import free_udp_port, wait_value, Zolma


def read(z, adr):
    out = z.cmd("dimread " + adr)
    values = [l.strip() for l in out.replace("\r", "").split("\n") if re.fullmatch(r"-?\d+", l.strip())]
    assert values, out
    return int(values[-1])


def wait_running(z):
    end = time.time() + 30
    while "Last status: RUN" not in z.cmd("proc info"):
        assert time.time() < end
        time.sleep(0.2)


def test_a_button_press_toggles_the_lamp_of_the_other_installation_once():
    port_a, port_b = free_udp_port(), free_udp_port()
    # The button side: one toggle per press, and a count of the presses sent.
    button = ("\\\\\\rise BTN.0; send L put LAMP.0 1 - LAMP.0\n"
              "\\\\\\rise BTN.0; send L put PRESSES.0 PRESSES.0 + 1\n")
    lamp = "\\\\\\1; every 10S; printline alive\n"

    def ini(rx, tx, dims):
        return ("".join("\\\\\\dimnew fl=e n=%s t=I32 s=1\n" % d for d in dims) +
                "\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
                "\\\\\\com fl=e dim=L RX UDP 127.0.0.1 %d TX UDP 127.0.0.1 %d\n"
                "\\\\\\com fl=e dim=L conn on\n"
                "\\\\\\proc fl=e file=p.cvp run\n" % (rx, tx))

    a = Zolma(ini=ini(port_a, port_b, ["BTN"]), files={"p.cvp": button})
    b = Zolma(ini=ini(port_b, port_a, ["LAMP", "PRESSES"]), files={"p.cvp": lamp})
    try:
        a.wait_prompt()
        b.wait_prompt()
        for z in (a, b):
            wait_running(z)
        for press in (1, 2, 3):
            a.cmd("dimwrite BTN.0 1")
            wait_value(b, "PRESSES.0", str(press))
            # Held down for a while: nothing more is sent.
            time.sleep(2)
            a.cmd("dimwrite BTN.0 0")
            # The button side has seen the release before the next press.
            end = time.time() + 40
            while 'last value "0"' not in a.cmd("plt l1"):
                assert time.time() < end
                time.sleep(0.2)
            time.sleep(1)
            assert read(b, "PRESSES.0") == press
            assert read(b, "LAMP.0") == press % 2
    finally:
        a.close()
        b.close()


def test_location_and_a_sun_word_at_the_prompt():
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["TZ"] = "Europe/Berlin"
    z = Zolma(env=env)
    try:
        z.wait_prompt()
        out = z.cmd("location lat=52.52 lon=13.405")
        assert "Location: LAT=52.52 LON=13.405" in out
        assert re.search(r"sunrise \d\d:\d\d", out), out
        assert re.search(r"sunset \d\d:\d\d", out), out
        out = z.cmd("location lat=78.22 lon=15.65")  # Longyearbyen
        assert "Location: LAT=78.22 LON=15.65" in out
        z.cmd("dimnew fl=e n=C t=I32 s=1")
        z.write("p.cvp", "\\\\\\sunset; days=MO-SU; put C.0 1\n")
        z.cmd("proc fl=e file=p.cvp run")
        wait_running(z)
        out = z.cmd("plt l1")
        assert " [1]: sunset" in out, out
        assert re.search(r"   --->   (next at \d{4}\.\d\d\.\d\d\.\d\d\.\d\d|no event within a year|not evaluated yet)",
                         out), out
        assert re.search(r"   --->   today (MO|TU|WE|TH|FR|SA|SU) \(holds\)", out), out
    finally:
        z.close()
