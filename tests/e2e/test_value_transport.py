"""Values moved between installations and onto a ZEB bus arrive as they were
given: SEND's DIM and ZEB copy forms carry the values (not zeros), text
values keep words such as HELP or FL=E and their quotes, ZEB data keeps the
letters of the transmission directives, and a receiver's error message does
not show the link's KMOD= mode. Also the prompt answers of the value rules
(date-times without a stamp, U64 from a float, IF before CMP, long counts)."""
import re
import socket
import time

import pytest

from zolma_harness import free_udp_port, Zolma

PROGRAM = "process program\n\\\\\\1; every 10S; printline alive\n"


def started(ini):
    z = Zolma(ini=ini, files={"p.cvp": PROGRAM})
    z.wait_prompt()
    end = time.time() + 20
    while "Last status: RUN" not in z.cmd("proc info"):
        assert time.time() < end, "the process never ran"
        time.sleep(0.2)
    return z


def link_ini(rx, tx, opts=""):
    return ("\\\\\\dimnew fl=e n=L t=BYTE s=1\n"
            "\\\\\\com fl=e dim=L RX UDP 127.0.0.1 %d %s TX UDP 127.0.0.1 %d %s\n"
            "\\\\\\com fl=e dim=L conn on\n"
            "\\\\\\proc fl=e file=p.cvp run\n" % (rx, opts, tx, opts))


def printed(out):
    """The lines a command printed: after the echo of the typed line, before
    the blank line and the banner that come back with the prompt."""
    body = out.split("\r\r\n", 1)[1] if "\r\r\n" in out else out
    body = body[:body.find("-" * 38)] if "-" * 38 in body else body
    body = body[:-2] if body.endswith("\r\n") else body
    return [] if body == "" else body[:-2].replace("\r", "").split("\n") if body.endswith("\r\n") else [body]


def value(z, address):
    """The value DIMREAD prints, None when it prints nothing (an error)."""
    out = printed(z.cmd("dimread " + address))
    return out[-1] if out else None


def wait_value(z, address, expected, seconds=20):
    end = time.time() + seconds
    got = None
    while time.time() < end:
        got = value(z, address)
        if got == expected:
            return
        time.sleep(0.2)
    raise AssertionError("%s is %r, expected %r" % (address, got, expected))


@pytest.fixture
def pair():
    pa, pb = free_udp_port(), free_udp_port()
    a = started(link_ini(pa, pb))
    b = started(link_ini(pb, pa))
    yield a, b
    a.close()
    b.close()


TEXTS = ["call HELP desk", "mode fl=E on", "don't", "it's HELP fl=e 'x'", "a =SRCEND b", "'"]
# Whole numbers at the limits of the 64-bit types and of U32.
WIDE = {"Q": ("I64", ["-9223372036854775808", "9223372036854775807", "5000000000"]),
        "W": ("U64", ["18446744073709551615", "9223372036854775808", "12345678901234567890"]),
        "U": ("U32", ["4294967295", "3000000000", "7"])}


def test_send_dim_and_zeb_copy_forms_carry_the_values(pair):
    a, b = pair
    for z in (a, b):
        z.cmd("dimnew fl=e n=N t=I32 s=4")
        z.cmd("dimnew fl=e n=S t=STR s=%d" % len(TEXTS))
        z.cmd("dimnew fl=e n=Z t=ZEB")
        for name, (kind, _) in WIDE.items():
            z.cmd("dimnew fl=e n=%s t=%s s=3" % (name, kind))
    a.cmd("dimnew fl=e n=M t=I32 s=4")
    for i, v in enumerate([17, -5, 2000000000, 42]):
        b.cmd("dimwrite N.%d %d" % (i, v))
    for i, text in enumerate(TEXTS):
        quoted = "'" + text.replace("'", "''") + "'"
        b.cmd("putval S.%d %s" % (i, quoted))
        assert value(b, "S.%d" % i) == text
    b.cmd("dimwrite Z.RX.A1.IO 5")
    b.cmd("dimwrite Z.RX.B7.M2 255")
    for name, (_, values) in WIDE.items():
        for i, v in enumerate(values):
            b.cmd("dimwrite %s.%d %s" % (name, i, v))
            assert value(b, "%s.%d" % (name, i)) == v

    # With the process running, a SEND typed at the prompt is run by it.
    for line in ("send L dim N", "send L dim N M", "send L dim S", "send L zeb Z.RX Z.UP") + tuple(
            "send L dim " + name for name in WIDE):
        b.cmd(line)
    for i, v in enumerate(["17", "-5", "2000000000", "42"]):
        wait_value(a, "N.%d" % i, v)
        wait_value(a, "M.%d" % i, v)
    for i, text in enumerate(TEXTS):
        wait_value(a, "S.%d" % i, text)
    wait_value(a, "Z.UP.A1.IO", "5")
    wait_value(a, "Z.UP.B7.M2", "255")
    for name, (_, values) in WIDE.items():
        for i, v in enumerate(values):
            wait_value(a, "%s.%d" % (name, i), v)


def test_text_values_with_quotes_print_and_copy():
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        z.cmd("dimnew fl=e n=S t=STR s=3")
        z.cmd("dimwrite S.0 don't")
        out = z.cmd("dimop fl=E dst=S i=-1 op= dst")
        assert "...DIMOP operation error" not in out
        assert " > 'don''t' '' '' " in printed(out)
        z.cmd("dimop dst=S.1 src=S.0 i=1 op=copy src")
        assert value(z, "S.1") == "don't"
        assert value(z, "S.0>Q") == "'don''t'"
        z.cmd("put S.2 'call HELP desk'")
        assert value(z, "S.2") == "call HELP desk"
        z.cmd("put S.2 'mode fl=E on'")
        assert value(z, "S.2") == "mode fl=E on"
    finally:
        z.close()


def test_a_wrong_key_error_does_not_show_the_mode():
    pa, pb = free_udp_port(), free_udp_port()
    opts_a = "ENC=CRYP KEY=Wrong-Secret KMOD=AES_SHA256"
    opts_b = "ENC=CRYP KEY=Shared-Secret KMOD=AES_SHA256"
    a = started(link_ini(pa, pb, opts_a))
    b = started(link_ini(pb, pa, opts_b))
    try:
        end = time.time() + 20
        listing = ""
        while "ERR_CRYP" not in listing:
            assert time.time() < end, listing
            b.cmd("send L printline never")
            time.sleep(0.3)
            listing = a.cmd("dimnew list=L")
        assert "Last RX outgoing messages:" in listing
        assert "AES_SHA256" not in listing and "Wrong-Secret" not in listing
    finally:
        a.close()
        b.close()


def test_zeb_data_keeps_directive_letters():
    """The test is the bus: a UDP socket receives the packets the program
    writes, byte for byte."""
    bus = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    bus.bind(("127.0.0.1", 0))
    bus.settimeout(10)
    port = bus.getsockname()[1]
    listen = free_udp_port()
    z = Zolma(ini=("\\\\\\dimnew fl=e n=BUS t=ZEB\n"
                   "\\\\\\com fl=e dim=BUS conn on rx zebudp any %d tx zebudp 127.0.0.1 %d\n" % (listen, port)))
    try:
        z.wait_prompt()
        end = time.time() + 20
        while "TX(ON" not in z.cmd("dimnew list=BUS"):
            assert time.time() < end, "the TX process never ran"
            time.sleep(0.2)
        # After the data text's opening quote, directive words are data too.
        for data, crc in (("PHONE ALPHA", "0"), ("XCRC=1Y", "0"), ("UP NOPHASES", "0"), ("A PH PG CRC=1", "0")):
            assert "...commad sent to DIM BUS" in z.cmd('send BUS write_data a7 5 "%s' % data)
            packet, _ = bus.recvfrom(64)
            assert packet[0] == 0xFA and packet[-1] == 0xF5, packet.hex()
            # WRITE_DATA puts the characters from byte 8 on, zeros after them.
            assert packet[8:8 + len(data)] == data.encode(), packet.hex()
            assert value(z, "BUS.PHASE") == "0"
            assert value(z, "BUS.CRC") == crc
        # The directives themselves, as words of their own, still work.
        z.cmd("send BUS crc=1 put_info a1")
        bus.recvfrom(64)
        assert value(z, "BUS.CRC") == "1"
    finally:
        z.close()
        bus.close()


PROMPT_CASES = [
    # (command lines, the value the last one prints)
    (["dimnew fl=e n=T t=DT s=1", "dimwrite T.0 1e20", "dimread T.0>S"], None),
    (["dimnew fl=e n=T t=DT s=1", "dimwrite T.0 2958466", "eval T.0 + 0"], "_ERR_"),
    (["eval encodedate(9999, 12, 31) + 1"], None),  # "_ERR_" without a line
    (["dimnew fl=e n=U t=U64 s=1", "dimwrite U.0 1e19", "dimread U.0"], "10000000000000000000"),
    (["dimnew fl=e n=U t=U64 s=1", "putval U.0 1e19", "dimread U.0"], "10000000000000000000"),
    (["if then printline a cmp = 1 , 1"], "1"),
    # Whole numbers a 64-bit type (or U32) holds, from decimal and hex text.
    (["dimnew fl=e n=i t=i64 s=1", "put i.0 2147483647", "put i.0 i.0 + 1", "dimread i.0"], "2147483648"),
    (["dimnew fl=e n=r t=r64 s=1", "put r.0 5000000000", "dimread r.0"], "5000000000"),
    (["dimnew fl=e n=u t=u32 s=1", "put u.0 3000000000", "dimread u.0"], "3000000000"),
    (["dimnew fl=e n=w t=u64 s=1", "dimwrite w.0 18446744073709551615", "dimread w.0"], "18446744073709551615"),
    (["dimnew fl=e n=w t=u64 s=2", "dimwrite w.0 18446744073709551615", "put w.1 w.0", "dimread w.1"],
     "18446744073709551615"),
    (["dimnew fl=e n=i t=i64 s=1", "write i.0 $7FFFFFFFFFFFFFFF", "dimread i.0"], "9223372036854775807"),
    (["dimnew fl=e n=i t=i32 s=1", "write fl=V i.0 2147483648"],
     "...error writing \"2147483648\" to I.0 ['2147483648' is not a valid integer value]"),
    # Integer overflow is an error, not a wrapped number.
    (["eval 9223372036854775807 + 1"], None),
    (["dimnew fl=e n=i t=i64 s=1", "write i.0 $7FFFFFFFFFFFFFFF", "put fl=V i.0 i.0 + 1"], "...expression error"),
    # A value that is a lone quote.
    (["dimnew fl=e n=s t=str s=1", "put s.0 ''''", "dimread s.0"], "'"),
    (["dimnew fl=e n=s t=str s=1", "put s.0 ' '''", "dimread s.0"], "'"),
    (["dimnew fl=e n=A t=I16 s=3", "dimop dst=A src=7 i=0000000003 op=copy src", "dimop dst=A i=-1 op= dst"],
     "7 7 7"),
]


@pytest.mark.parametrize("commands,last", PROMPT_CASES)
def test_value_rules_at_the_prompt(commands, last):
    z = Zolma(ini="")
    try:
        z.wait_prompt()
        for line in commands[:-1]:
            z.cmd(line)
        out = printed(z.cmd(commands[-1]))
        assert "1899.12.30" not in "\n".join(out)
        assert "...invalid number of items" not in out
        if last is None:
            assert out == [], out
        else:
            assert out and out[-1].strip().lstrip("> ").strip() == last, out
    finally:
        z.close()
