"""Menu mode at a real pseudo-terminal and with piped input."""
import re
import subprocess

import pexpect
import pytest

from zolma_harness import TIMEOUT, Zolma

# A menu ends with an empty line, then the status line without a line end,
# where the choice is typed.
MENU_STATUS = re.compile(r"\r\n\r\n\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}( UTC)? > ")
TITLE = re.compile(r"\r\n(MAIN MENU|MENU [0-9.]+)\r\n")
# Banner line followed at once by a status line: a step that showed no menu.
NO_MENU = re.compile(r"for help\)\r\n\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}( UTC)? > \r\n")


@pytest.fixture
def z():
    inst = Zolma(ini="")
    inst.wait_prompt()
    inst.cmd("flag menu_on")
    yield inst
    inst.close()


def choose(z, line):
    """Types a choice; returns what was printed before its menu's status line."""
    z.proc.send(line + "\r")
    z.proc.expect(MENU_STATUS)
    return z.proc.before


# (typed line, menu shown while it is typed, printed by the choice)
WALK = [
    ("2", "MAIN MENU", None),
    ("3", "MENU 2", None),
    ("1", "MENU 2.3", "2.3.1\r\n"),
    ("-", "MENU 2.3", None),
    (".", "MENU 2", None),
    ("", "MAIN MENU", None),
    ("   ", "MAIN MENU", None),
    ("2.1", "MAIN MENU", "2.1\r\n"),
    ("4", "MENU 2", None),
    ("3", "MENU 2.4", "2.4.3\r\n"),
    ("9", "MENU 2.4", None),      # names nothing
    ("3", "MAIN MENU", None),     # after banner and status without a menu
    ("2.3", "MENU 3", None),      # names nothing in menu 3
    ("2.3", "MAIN MENU", None),   # two levels at once
    ("4", "MENU 2.3", "2.3.4\r\n"),
    (".", "MENU 2.3", None),
    ("s", "MAIN MENU", "\x1b[2J\x1b[H"),
    ("5", "MAIN MENU", "\x1b[2J\x1b[H"),
    ("3", "MAIN MENU", None),
]


def test_walk_through_the_menus(z):
    after_nothing = False
    for line, menu, printed in WALK:
        before = choose(z, line)
        titles = TITLE.findall(before)
        assert titles and titles[-1] == menu, (line, before)
        assert bool(NO_MENU.search(before)) == after_nothing, (line, before)
        if printed:
            z.proc.expect_exact(printed)
        after_nothing = line == "9" or (line == "2.3" and menu == "MENU 3")


def test_waiting_key_begins_the_choice(z):
    # The first key wakes the step: the menu is shown and the key is already
    # part of the choice, echoed after the status line.
    z.proc.send("2")
    z.proc.expect(MENU_STATUS)
    assert TITLE.findall(z.proc.before)[-1] == "MAIN MENU"
    z.proc.expect_exact("2")
    z.proc.send("\x7f3\r")  # Backspace takes the 2 back: the choice is 3
    assert TITLE.findall(choose(z, "1"))[-1] == "MENU 3"
    z.proc.expect_exact("3.1\r\n")


@pytest.mark.parametrize("choice", ["x", "X", "1"])
def test_exit_entry_asks_and_no_keeps_running(z, choice):
    choose(z, choice)
    z.proc.expect_exact("Exit ? (Y/N) ")
    z.proc.send("n\r")
    assert TITLE.findall(choose(z, "2"))[-1] == "MAIN MENU"
    assert z.proc.isalive()


def test_exit_entry_yes_ends_the_program(z):
    choose(z, "1")
    z.proc.expect_exact("Exit ? (Y/N) ")
    z.proc.send("y\r")
    z.proc.expect_exact("ZOLMA session end.")
    z.proc.expect(pexpect.EOF)


def test_execute_command_entry_and_menu_off(z):
    choose(z, "c")
    z.proc.send("flag info\r")
    out = z.wait_prompt()  # the line reader prints banner and status after the line
    assert "Flags:\r\nECHO ON\r\nBINECHO OFF\r\nMENU ON\r\n" in out
    assert TITLE.findall(choose(z, "4"))[-1] == "MAIN MENU"
    z.proc.send("printline from the menu\r")
    assert "from the menu\r\n" in z.wait_prompt()
    choose(z, "C")
    z.proc.send("flag menu_off\r")
    z.wait_prompt()
    # The next line goes to the line reader again.
    out = z.cmd("flag info")
    assert "MENU OFF" in out and "MAIN MENU" not in out


def test_piped_input_walks_the_menu_too():
    inst = Zolma(ini="", start=False)
    try:
        r = subprocess.run([inst.path], input="flag menu_on\n2\n3\n1\n.\nx\ny\n", capture_output=True,
                           text=True, timeout=TIMEOUT, env=inst.env)
        assert r.returncode == 0
        assert "MENU 2.3\n" in r.stdout
        assert " > 2.3.1\n" in r.stdout  # printed after the status line (no echo from a pipe)
        assert "Exit ? (Y/N) " in r.stdout
        assert "ZOLMA session end." in r.stdout
    finally:
        inst.close()
