"""EVAL, PUTVAL, CMP, IF, DIMOP and DIMSWAP typed at the real prompt."""
import pytest

from zolma_harness import Zolma, lines

INI = "\n".join([
    "start-up",
    "\\\\\\dimnew fl=e name=BUBU type=I16 size=100",
    "\\\\\\dimnew fl=e name=ZAZA type=STR size=3",
    "\\\\\\dimnew fl=e name=R type=R32 size=4",
    "",
])


@pytest.fixture(scope="module")
def z():
    inst = Zolma(ini=INI)
    inst.wait_prompt()
    yield inst
    inst.close()


def shown(out):
    """The lines a command printed after its echoed input line, up to the
    banner the prompt shows again."""
    result = []
    for l in lines(out)[1:]:
        if l.startswith("-----") or l.startswith("|"):
            break
        if l:
            result.append(l)
    return result


@pytest.mark.parametrize("line,expected", [
    ("EVAL 1 + 2", ["3"]),
    ("EVAL 7 / 2", ["3.5"]),
    ("EVAL 7 mod 2", ["1"]),
    ("EVAL 2 ^ 10", ["1024"]),
    ("EVAL -2^2", ["-4"]),
    ("EVAL 2^3^2", ["512"]),
    ("EVAL 1 < 2", ["-1"]),
    ("EVAL 'ab' + 'cd'", ["abcd"]),
    ("EVAL 'a' + 1", ["...eval. error: Type mismatch: rtString<>rtInteger for expressions \"'a'\" and \"1\".",
                      "_ERR_"]),
    ("EVAL 1 = 1 = 1", ["...eval. error: Badly terminated expression. Found token at position 7 : =", "_ERR_"]),
    ("EVAL true and not false", ["...eval. error: Unknown token at pos 10 : not", "_ERR_"]),
    ("EVAL HELP", ["...eval. error: Unknown identifier: HELP", "_ERR_"]),
    ("EVAL strtoint('x')", []),
    ("EVAL <D>2000.01.01.00.00.00.000", ["36526"]),
    ("EVAL if(1 < 2, 'yes', 'no')", ["yes"]),
    ("EVAL case(2, 'none', 1, 'one', 2, 'two')", ["two"]),
    ("CMP = 1 , 1.0", ["1"]),
    ("CMP < 'abc' , 'abd'", ["1"]),
    ("CMP 1 , 1", ["...CMP format error"]),
    ("CMP 1 , = 2 >= 1", ["0"]),
])
def test_expressions_and_comparisons(z, line, expected):
    assert shown(z.cmd(line)) == expected


def test_dim_words_putval_and_if(z):
    z.cmd("write fl=e BUBU.0 123")
    z.cmd("write fl=e BUBU.99 456")
    assert shown(z.cmd("PUT BUBU.3 BUBU.0 + BUBU.99")) == []
    assert shown(z.cmd("EVAL BUBU.3 * 2")) == ["1158"]
    assert shown(z.cmd("EVAL BUBU.3*2")) == ["...eval. error: Unknown identifier: BUBU.3", "_ERR_"]
    z.cmd("write fl=e ZAZA.0 hi")
    assert shown(z.cmd("EVAL ZAZA.0>Q + ' there'")) == ["hi there"]
    assert shown(z.cmd('EVAL "ZAZA.0')) == ["ZAZA.0"]
    assert shown(z.cmd("PUT NOSUCH.0 1")) == ["...destination DIM address error"]
    assert shown(z.cmd("PUT BUBU.0 1 +")) == ["...expression error"]
    out = shown(z.cmd("IF CMP = 1 , 1 THEN PUT BUBU.0 5 ELSE PUT BUBU.0 6"))
    assert out == [" IF CMP = 1 , 1", " THEN PUT BUBU.0 5", " ELSE PUT BUBU.0 6", "1"]
    assert shown(z.cmd("read BUBU.0")) == ["5"]
    assert shown(z.cmd("IF FL=e CMP = 1 , 2 THEN PRINTLINE yes ELSE PRINTLINE FL=E no")) == ["0"]


def test_dimop_and_dimswap(z):
    z.cmd("DIMOP FL=e DST=R SRCSTART= 1.5 2 3 4 =SRCEND I=-1 OP=COPY SRC")
    assert shown(z.cmd("DIMOP DST=R I=-1 OP= DST")) == [" > 1.5 2 3 4 "]
    z.cmd("DIMOP FL=e DST=R SRC=R.0 I=-1 OP= DST * 2")
    assert shown(z.cmd("DIMOP DST=R I=-1 OP= DST")) == [" > 3 4 6 8 "]
    z.cmd("DIMOP FL=e DST=ZAZA SRCSTART= 'hi all' 'bye' =SRCEND I=-1 OP=COPY SRC")
    assert shown(z.cmd("DIMOP DST=ZAZA I=2 OP= DST")) == [" > 'hi all' 'bye' "]
    z.cmd("write fl=e BUBU.10 $1234")
    assert shown(z.cmd("DIMSWAP DIM=BUBU.10 I=1")) == []
    assert shown(z.cmd("read BUBU.10>HI16")) == ["$3412"]
