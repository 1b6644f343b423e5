"""What the screen shows while a line is edited (the terminal is tmux)."""
import os
import subprocess
import time
import uuid

from zolma_harness import Zolma


def _tmux(*args):
    return subprocess.run(["tmux", *args], check=True, capture_output=True, text=True).stdout


def _wait_for(session, text, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        screen = _tmux("capture-pane", "-p", "-t", session)
        if text in screen:
            return screen
        time.sleep(0.1)
    raise AssertionError("not on screen: %r\n%s" % (text, screen))


def test_long_line_scrolls_inside_the_window():
    inst = Zolma(ini="", start=False)
    session = "zolma_" + uuid.uuid4().hex[:8]
    try:
        _tmux("new-session", "-d", "-s", session, "-x", "120", "-y", "40", inst.path)
        _wait_for(session, "(press")
        typed = "printline " + "".join(chr(ord("a") + i % 26) for i in range(50))  # 60 characters
        _tmux("send-keys", "-t", session, "-l", typed)
        screen = _wait_for(session, typed[-39:])
        row = [l for l in screen.splitlines() if typed[-39:] in l][0]
        # The window is 40 characters wide and follows the cursor at the end of the line.
        assert row.rstrip() == typed[-39:]
        _tmux("send-keys", "-t", session, "Home")
        screen = _wait_for(session, typed[:40])
        row = [l for l in screen.splitlines() if typed[:40] in l][0]
        assert row.rstrip() == typed[:40]
        _tmux("send-keys", "-t", session, "Enter")
        _wait_for(session, typed[10:] + "\n")
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True)
        inst.close()
