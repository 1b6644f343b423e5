"""The DIM commands at the real prompt: creation, listing, reading and
writing every type, ZEB addresses and status fields, DIMSTAT, EMPTYQ and
deletion."""
import re

import pytest

from zolma_harness import Zolma


@pytest.fixture
def z():
    inst = Zolma(ini="")
    inst.wait_prompt()
    yield inst
    inst.close()


def out_lines(text):
    # The first line is the typed command echoed by the editor.
    return [l for l in text.replace("\r", "").split("\n")][1:]


def test_dimnew_messages_and_errors(z):
    out = z.cmd("dimnew name=bubu type=i16")
    assert "...creating new DIM BUBU:I16....\r\n...new DIM BUBU:I16 created.\r\n" in out
    out = z.cmd("DIMNEW NAME=Bubu TYPE=u32")
    assert "...error creating new DIM: BUBU already exists." in out
    out = z.cmd("newdim n=x t=i16 s=1001")
    assert 'NEWDIM err.2: parameter "S=1001" not valid.' in out
    assert "creating" not in out
    out = z.cmd("dimnew n=x t=foo")
    assert "...creating new DIM X:FOO....\r\n...error creating new DIM: type FOO not implemented." in out
    out = z.cmd("dimnew n=_x t=i16")
    assert "DIM" not in out.split("\n", 1)[1].split("----")[0]
    out = z.cmd("dimnew list")
    assert "1 DIM found" in out
    assert " DIM 0 > BUBU:I16 [100]   TX(OFF Q:0/0 MS:10mS Prog:0)   RX(OFF Q:0/0 MS:10mS Prog:0)" in out


def test_every_type_reads_back(z):
    cases = [
        ("BYTE", "300", "44", "HB", "$2C"),
        ("I16", "-1", "-1", "HI16", "$FFFF"),
        ("I32", "$FFFFFFFF", "-1", "U", "4294967295"),
        ("I64", "5000000000.0", "5000000000", "HI64", "$000000012A05F200"),
        ("U16", "-1", "65535", "I16", "-1"),
        ("U32", "-1", "4294967295", "HU", "$FFFFFFFF"),
        ("U64", "-1", "18446744073709551615", "I64", "-1"),
        ("R32", "0.1", "0.100000001490116", "HR", "$3DCCCCCD"),
        ("R64", "2.5E1", "25", "I", "25"),
        ("DT", "2024.08.04.09.16.52.727", "45508.3867213773", "S", "2024.08.04.09.16.52.727"),
        ("STR", "hello   world", "hello world", "QS", "'hello world'"),
    ]
    for typ, literal, plain, typeSpec, spectext in cases:
        z.cmd("dimnew n=v%s t=%s s=3" % (typ, typ))
        out = z.cmd("dimwrite fl=v v%s.2 %s" % (typ, literal))
        assert '...writing "%s" to V%s.2' % (" ".join(literal.split()), typ) in out
        assert out_lines(z.cmd("dimread v%s.2" % typ))[0] == plain, typ
        assert out_lines(z.cmd("read v%s.2>%s" % (typ, typeSpec)))[0] == spectext, typ
    out = z.cmd("write fl=v vI16.0 abc")
    assert "...error writing \"abc\" to VI16.0 ['abc' is not a valid integer value]" in out
    out = z.cmd("dimread nosuch.0")
    assert out_lines(out)[0] == ""


def test_listing_forms(z):
    z.cmd("dimnew n=bubu t=i16 s=5")
    z.cmd("write bubu.1 -1")
    out = z.cmd("dimnew listsplit=3 list=bubu")
    assert "BUBU[   0]>      0 |     -1 |      0 | \r\nBUBU[   3]>      0 |      0 | \r\n" in out
    out = z.cmd("dimnew list=bubu listsplit=3")
    assert "BUBU[   0]>      0 |     -1 |      0 |      0 | \r\nBUBU[   4]>      0 | \r\n" in out
    out = z.cmd("dimnew listh=bubu")
    assert "BUBU[   0]> 0000 | FFFF | 0000 | 0000 | " in out
    z.cmd("dimnew n=r t=r32 s=1")
    z.cmd("write r.0 1.0")
    out = z.cmd("newdim listh=r")
    assert "R[   0]> 3F800000 | " in out
    out = z.cmd("dimnew list=nosuch")
    assert "Error: DIM NOSUCH not found." in out
    created = re.search(r"  Create: (\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3})   Change: ", out)
    assert created is None  # nothing listed for a missing DIM
    out = z.cmd("dimnew list=bubu")
    assert re.search(r"  Create: \d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}   Change: \d{4}", out)
    assert "  RX conn: ()\r\n  TX conn: ()\r\n" in out


def test_zeb_addresses_and_status(z):
    z.cmd("dimnew n=z t=zeb")
    assert out_lines(z.cmd("read z.rx.d0.io"))[0] == "3"
    assert out_lines(z.cmd("read z.sts.a1.io"))[0] == "2"
    assert out_lines(z.cmd("read z.up.a1.io"))[0] == "0"
    z.cmd("write z.stat 59")
    assert out_lines(z.cmd("read z.fw"))[0] == "3"
    assert out_lines(z.cmd("read z.speedstr>S"))[0] == "115200"
    assert out_lines(z.cmd("read z.statstr>S"))[0] == "D0_115200b/s_Raw_NOerrors_TxOk_Firmware:3"
    out = z.cmd("write z.fw 3")
    assert '...error writing "3" to Z.FW' in out
    z.cmd("write z.b7.io3pwd 4321")
    assert out_lines(z.cmd("read z.b7.io3pwd>S"))[0] == "4321"
    z.cmd("write z.dn.b7.m2 7")
    out = z.cmd("dimnew list=z.dn")
    assert "Z.DN.B7> IO=  0|" in out and "|M2=  7|" in out
    assert "Z.RX." not in out
    assert out_lines(z.cmd("stat z.datalen"))[0] == "...Z.DATALEN: 1728"


def test_dimstat_and_emptyq(z):
    z.cmd("dimnew n=x t=byte s=10")
    assert out_lines(z.cmd("dimstat x.type"))[0] == "...X.TYPE: BYTE"
    assert out_lines(z.cmd("stat fl=S x.rxconn"))[0] == "...X.RXCONN: OFF"
    out = z.cmd("stat fl=S nosuch.type")
    assert out_lines(out)[:2] == ["...error addressing DIM: NOSUCH no exists", "...NOSUCH.TYPE: ERROR"]
    assert out_lines(z.cmd("stat x"))[:2] == ["...error DIM address format", "....: -1"]
    assert out_lines(z.cmd("stat x.crt.s"))[0].startswith("...X.CRT: 20")
    assert out_lines(z.cmd("read x.crt"))[0].replace(".", "").isdigit()
    assert out_lines(z.cmd("emptyq q=x rx tx"))[:2] == ["...emptying DIM X RX queue...",
                                                       "...emptying DIM X TX queue..."]
    assert out_lines(z.cmd("emptyq rx q=x"))[0] == 'EMPTYQ err.1: parameter "RX" not valid.'
    assert out_lines(z.cmd("emptyq q=x q=y"))[0] == 'EMPTYQ err.2: queue "X" already set.'
    assert out_lines(z.cmd("emptyq q=nosuch tx"))[0] == "...error emptying DIM NOSUCH queue. DIM no exists"
    assert out_lines(z.cmd("emptyq q=_proc_"))[0] == \
        "...emptying main background process user command queue..."


def test_delete_and_exit_release(z):
    z.cmd("dimnew n=a t=byte")
    z.cmd("dimnew n=b t=str")
    out = z.cmd("dimdel name=a")
    assert "...deleting DIM A\r\n...DIM A:BYTE deleted" in out
    out = z.cmd("deldim n=a")
    assert "...error deleting DIM: A no exists" in out
    z.cmd("dimnew n=c t=zeb")
    out = z.cmd("delalldim")
    assert "...DIM B:STR deleted" in out and "...DIM C:ZEB deleted" in out
    assert "DIM found" not in z.cmd("dimnew list")
    z.cmd("dimnew n=d t=u64")
    z.proc.send("quit\r")
    z.proc.expect("Exit \\? \\(Y/N\\) ")
    z.proc.send("y\r")
    z.proc.expect("ZOLMA session end.")
    out = z.proc.before
    assert "...DIM D:U64 deleted" in out
