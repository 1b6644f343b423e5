"""The help system as a user meets it: from "?" to a running process program
using only what the program says, PROCTEST and REPORT on that program, and
the manual page and command reference generated from the help texts."""
import os
import re
import subprocess
import tempfile
import time

import pytest

from zolma_harness import TIMEOUT, Zolma

SOURCE_DIR = os.environ.get("ZOLMA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD_DIR = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
DOC_FILES = ("zolma.1", "COMMANDS.md")


def out_lines(text):
    # The first line is the typed command echoed by the editor.
    return text.replace("\r", "").split("\n")[1:]


@pytest.fixture
def z():
    inst = Zolma()
    inst.wait_prompt()
    yield inst
    inst.close()


def poll(z, line, pattern, deadline_s=None):
    """Types `line` until its output matches `pattern` (machine load decides
    how long the background process takes)."""
    deadline = time.monotonic() + (deadline_s or TIMEOUT)
    while True:
        out = z.cmd(line)
        m = re.search(pattern, out)
        if m or time.monotonic() > deadline:
            return out, m
        time.sleep(0.05)


def test_info_install_names_the_options_and_what_piped_input_does(z):
    out = z.cmd("INFO INSTALL")
    assert "  zolma --dir=PATH " in out and "  zolma --attach[=PATH] " in out
    # Piped input keeps the program running at its end (the service has no
    # input at all): the page says so.
    assert "ends at the end of its input" not in out
    assert "the end of its input does not end the program" in out


def test_from_question_mark_to_a_running_rule(z):
    out = z.cmd("?")
    assert '"INFO HELP", "INFOPAGE HELP", "MAN HELP",' in out
    assert 'program type the command "INFO INSTALL".' in out
    out = z.cmd("INFO INTRO")
    assert "Info: INTRO" in out and "DIMNEW N=T T=I32 S=4" in out
    # The first steps the introduction gives, typed as given.
    for line in re.findall(r"^  (DIMNEW N=T T=I32 S=4|PUTVAL T\.0 T\.1 \+ 5|DIMREAD T\.0)\s", out, re.M):
        result = z.cmd(line)
    assert out_lines(result)[0] == "5"
    # PROC HELP shows a process file; the rule lines of its kind run here.
    out = z.cmd("PROC HELP")
    assert "PROC FILE=zolma.cvp RUN" in out and "PLT Ikey" in out
    z.write("rules.cvp", "\\\\\\ID=warm; CMP > T.0 , 3; putval T.1 T.1 + 1\n"
                         "\\\\\\ID=never; CMP > T.0 , 99; putval T.2 T.2 + 1\n")
    z.cmd("PROC FILE=rules.cvp RUN")
    out, m = poll(z, "REPORT LIST=T.1", r" -> T\.1 \(T\.1\) = ([1-9]\d*)")
    assert m, out
    out = z.cmd("PLT Iwarm,never")
    assert re.search(r"PROCESS LINE 1 \(ID:warm\) \[ENABLED - CONDITIONS OK - COMMANDS EXECUTED \(\d+\) at "
                     r"\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}\]:", out), out
    assert "   --->   CMP FL=e > T.0(5) , 3" in out
    assert "PROCESS LINE 2 (ID:never) [ENABLED - NO CONDITIONS - COMMANDS WAITING (0)]:" in out
    assert "   --->   = 0" in out and "   --->   = 1" in out
    assert out_lines(z.cmd("DIMREAD T.2"))[0] == "0"  # PLT never runs commands
    out = z.cmd("PLT L0")
    assert "...process line pointer out of range 0" in out
    z.cmd("PROC END")


def test_man_saves_the_manual_in_the_program_directory(z):
    out = z.cmd("MAN FL=e FILE=_")
    assert "Commands:" not in out and "...saving" not in out
    names = [n for n in os.listdir(z.dir) if n.startswith("ZOLMA_V3.5_MAN_")]
    assert len(names) == 1 and re.fullmatch(r"ZOLMA_V3\.5_MAN_\d{4}(\.\d\d){5}\.\d{3}\.cvman", names[0]), names
    with open(os.path.join(z.dir, names[0]), encoding="latin-1") as f:
        text = f.read()
    assert text.startswith("ZOLMA_V3.5\nCommands: END QUIT EXIT FINISH INFO ")
    assert "\n\n[REPORT]\nHelp: REPORT/REP\n" in text and not text.endswith("\n")


def generate(tmp):
    tool = os.path.join(BUILD_DIR, "zolmadoc")
    out = [os.path.join(tmp, n) for n in DOC_FILES]
    subprocess.run([tool] + out, check=True, timeout=60)
    return out


def test_generated_manual_and_reference_are_current():
    with tempfile.TemporaryDirectory() as tmp:
        for fresh, name in zip(generate(tmp), DOC_FILES):
            with open(fresh, encoding="latin-1") as f:
                want = f.read()
            path = os.path.join(SOURCE_DIR, "doc", name)
            with open(path, encoding="latin-1") as f:
                have = f.read()
            assert have == want, ("doc/%s differs from the program's help texts; regenerate it with "
                                  "'ninja -C build update-docs' and commit doc/" % name)


def test_manual_page_is_clean_roff_and_shows_every_command():
    page = os.path.join(SOURCE_DIR, "doc", "zolma.1")
    # groff itself judges the page: no warning apart from over-long lines.
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-Wbreak", "-z", page],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    r = subprocess.run(["groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", page],
                       capture_output=True, text=True, timeout=60)
    text = r.stdout
    for title in ("FINISH/END/QUIT/EXIT", "PROCTEST/PLT/TPL", "REPORT/REP", "INFOPAGE", "DIMSEND/SEND/SND",
                  "COM:ZEB:CMD:SET/COM:ZEB:CMD:RESET", "COM:RKU:CMD"):
        assert title in text, title
    # Backslashes of the help texts survive the roff escaping.
    assert "\\\\\\1; zebupdate dim=bus" in text
