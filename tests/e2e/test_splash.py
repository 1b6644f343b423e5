"""The start-up logo on a real X server (Xvfb), and start-up without one."""
import os
import struct
import subprocess
import time

import pexpect
import pytest

from zolma_harness import Zolma

BUILD = os.environ.get("ZOLMA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
LOGO_TGA = os.path.join(BUILD, "generated", "zolma_logo.tga")


def read_ppm(data):
    """Decodes a binary PPM (P6) into (width, height, bytes scaled to 0..255)."""
    fields, pos = [], 2
    assert data[:2] == b"P6"
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    pos += 1
    w, h, maxval = fields
    if maxval < 256:
        pixels = data[pos:pos + w * h * 3]
    else:
        raw = data[pos:pos + w * h * 6]
        pixels = bytes((raw[i] << 8 | raw[i + 1]) * 255 // maxval for i in range(0, len(raw), 2))
    return w, h, pixels


def read_xwd(data):
    """Decodes an X window dump of a true-colour window into (width, height,
    RGB bytes), using the pixel layout its header states."""
    (header_size, _version, pixmap_format, _depth, w, h, _xoff, byte_order, _unit, _bit_order, _pad,
     bpp, bytes_per_line, _visual, rmask, gmask, bmask, _bits_rgb, _cmap, ncolors) = struct.unpack(">20I", data[:80])
    assert pixmap_format == 2 and bpp in (24, 32), "not a true-colour ZPixmap"
    pos = header_size + ncolors * 12
    order = "little" if byte_order == 0 else "big"
    step = bpp // 8

    def channel(v, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((v & mask) >> shift) * 255 // (mask >> shift)

    out = bytearray()
    for y in range(h):
        row = data[pos + y * bytes_per_line:pos + y * bytes_per_line + w * step]
        for x in range(0, w * step, step):
            v = int.from_bytes(row[x:x + step], order)
            out += bytes((channel(v, rmask), channel(v, gmask), channel(v, bmask)))
    return w, h, bytes(out)


@pytest.fixture
def xserver():
    """A private Xvfb on a display number it picks itself (-displayfd)."""
    rfd, wfd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    number = b""
    with os.fdopen(rfd, "rb") as r:
        while not number.endswith(b"\n"):
            c = r.read(1)
            if not c:
                break
            number += c
    assert number.strip(), "Xvfb did not start"
    yield ":" + number.decode().strip()
    proc.terminate()
    proc.wait(timeout=30)


def screenshot(display):
    """The window titled Corvantix as (width, height, RGB bytes), or None while
    there is none."""
    shot = subprocess.run(["xwd", "-display", display, "-name", "Corvantix", "-silent"], capture_output=True)
    if shot.returncode != 0 or len(shot.stdout) < 100:
        return None
    return read_xwd(shot.stdout)


def test_logo_window_shows_the_picture(xserver):
    # The picture as an independent decoder (netpbm) reads the generated file.
    with open(LOGO_TGA, "rb") as f:
        expected = read_ppm(subprocess.run(["tgatoppm"], stdin=f, capture_output=True, check=True).stdout)
    assert expected[:2] == (640, 480)
    env = dict(os.environ, DISPLAY=xserver)
    started = time.monotonic()
    inst = Zolma(ini="", args=["LOGO=8"], env=env)
    try:
        got, deadline = None, time.monotonic() + 30
        while time.monotonic() < deadline:
            shot = screenshot(xserver)
            if shot:
                got = shot
                if got == expected:
                    break
            time.sleep(0.2)
        assert got is not None, "no window titled Corvantix appeared"
        assert got[:2] == (640, 480)
        differing = sum(1 for a, b in zip(got[2], expected[2]) if a != b)
        assert differing == 0, "%d colour values differ" % differing
        # The window stays for the requested seconds, then the prompt follows.
        out = inst.proc.expect(r"\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}( UTC)? > \r\n", timeout=60)
        assert time.monotonic() - started >= 7.5
        assert "Exception" not in inst.proc.before
        assert screenshot(xserver) is None, "the window is closed before the prompt"
    finally:
        inst.close()


def test_logo_zero_shows_nothing(xserver):
    env = dict(os.environ, DISPLAY=xserver)
    inst = Zolma(ini="", args=["LOGO=0"], env=env)
    try:
        out = inst.wait_prompt()
        assert "Exception" not in out
        assert screenshot(xserver) is None
    finally:
        inst.close()


def test_unreachable_display_exception_line():
    # The lowest display number with no server socket.
    n = next(n for n in range(4000, 5000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    env = dict(os.environ, DISPLAY=":%d" % n)
    inst = Zolma(ini="", args=["LOGO=30"], env=env)
    try:
        inst.proc.expect(r"Exception: GraphicsError >>> no window: [^\r\n]*\r\n")
        t0 = time.monotonic()
        inst.wait_prompt()
        assert time.monotonic() - t0 < 1.0
    finally:
        inst.close()


@pytest.mark.parametrize("args", [[], ["LOGO=30"], ["logo=180"]])
def test_headless_start_prints_exception_and_goes_on(args):
    inst = Zolma(ini="\\\\\\printline ini ran\n", args=args)  # the harness drops DISPLAY
    try:
        inst.proc.expect_exact("Exception: GraphicsError >>> no display: DISPLAY is not set\r\n")
        t0 = time.monotonic()
        out = inst.wait_prompt()
        assert time.monotonic() - t0 < 1.0
        assert "ini ran" in out
    finally:
        inst.close()
