"""The dashboard in a real browser (headless Chromium through Selenium)
against the real program: log in, watch a value change live after a PUT at
the prompt, write a value from the page and read it at the prompt, plot an
element's history and zoom in, see a refused link turn "down", the process
lines and the admin console. A screenshot of each page is kept under
build/test-artifacts/web/."""
import csv
import os
import re
import shutil
import socket
import tempfile
import time

import pytest

from zolma_harness import TIMEOUT, Zolma, free_udp_port


def _find(setting, *names):
    value = os.environ.get(setting)
    if value:
        return value if os.path.exists(value) else None
    for n in names:
        path = shutil.which(n)
        if path:
            return path
    return None


CHROMIUM = _find("ZOLMA_CHROMIUM", "chromium", "chromium-browser")
CHROMEDRIVER = _find("ZOLMA_CHROMEDRIVER", "chromedriver")
if CHROMEDRIVER is None and os.path.exists("/usr/bin/chromedriver"):
    CHROMEDRIVER = "/usr/bin/chromedriver"

pytestmark = pytest.mark.skipif(
    CHROMIUM is None, reason="chromium is not installed (scripts/deps.sh test installs it; ZOLMA_CHROMIUM names another)")

USER, PASSWORD = "me", "secret-pass-1"
VIEWER, VIEWER_PASSWORD = "guest", "look-only-2"
ARTIFACTS = os.path.join(os.environ.get("ZOLMA_BUILD_DIR") or tempfile.gettempdir(), "test-artifacts", "web")
WAIT = max(20.0, TIMEOUT)

PROGRAM = (
    "process program\n"
    "\\\\\\1; proc msg=every_cycle\n"
    "\\\\\\1; proc msg=second_line\n"
)


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answer(out):
    """The program's answer to a typed line: its lines after the echo,
    without the link-state lines it prints by itself meanwhile."""
    got = [l for l in out.replace("\r", "").split("\n")[1:] if l and not l.startswith("...DIM ")]
    return got


def dimread(z, adr):
    return answer(z.cmd("dimread " + adr))[0]


def wait_for(what, check, seconds=WAIT, step=0.1):
    end = time.time() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.time() > end:
            raise AssertionError("waited %.0f s for %s" % (seconds, what))
        time.sleep(step)


def history_rows(z):
    """The recorded values of H.0, exported by the program itself."""
    out = z.cmd("persist export=h.0 file=h.csv")
    if not re.search(r"\.\.\.PERSIST: \d+ rows? of H\.0 written", out):
        return []
    with open(os.path.join(z.dir, "h.csv"), newline="") as f:
        return [r[1] for r in list(csv.reader(f))[1:]]


@pytest.fixture
def program():
    """The program with a web user and the server on a free port."""
    port = free_tcp_port()
    refused = free_udp_port()  # nobody listens: the kernel refuses what L sends
    z = Zolma(ini="\\\\\\dimnew n=T t=I32 s=4\n"
                  "\\\\\\dimnew n=S t=STR s=2\n"
                  "\\\\\\dimnew n=H t=R64 s=1\n"
                  "\\\\\\dimnew n=L t=STR s=1\n"
                  "\\\\\\com dim=L txconn txon tx udp 127.0.0.1 %d\n"
                  "\\\\\\proc file=zolma.cvp run\n" % refused,
              files={"zolma.cvp": PROGRAM})
    try:
        z.wait_prompt()
        out = z.cmd("web user=%s pwd=%s role=admin" % (USER, PASSWORD))
        assert PASSWORD not in out.split("\n", 1)[-1], "the password is printed"
        z.cmd("web user=%s pwd=%s role=view" % (VIEWER, VIEWER_PASSWORD))
        z.cmd("web port=%d" % port)

        def listening():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return True
            except OSError:
                return False
        wait_for("the web server to listen", listening)
        z.url = "http://127.0.0.1:%d/" % port
        yield z
    finally:
        z.close()


@pytest.fixture
def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="zolma_chromium_")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--window-size=1280,900"):
        opts.add_argument(arg)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    assert CHROMEDRIVER, "chromium is there but chromedriver is not (package chromium-driver; ZOLMA_CHROMEDRIVER names another)"
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
    driver.set_page_load_timeout(WAIT)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def shot(driver, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    driver.save_screenshot(os.path.join(ARTIFACTS, name + ".png"))


def test_dashboard_in_a_browser(program, browser):
    try:
        walk_through(program, browser)
    except BaseException:
        shot(browser, "failure")
        raise


def walk_through(z, d):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import Select, WebDriverWait

    wait = WebDriverWait(d, WAIT)

    def text_is(css, expected):
        def check(drv):
            els = drv.find_elements(By.CSS_SELECTOR, css)
            return bool(els) and els[0].text == expected
        return check

    def cell(dim, index):
        return 'tr[data-dim="%s"][data-index="%d"] td.value' % (dim, index)

    # History of H.0 starts being recorded now (one row per save that finds
    # it changed); a value with markup waits in S.0.
    z.cmd("persist history=h.0")
    z.cmd("dimwrite s.0 <img src=x id=injected>")

    # Login page; a wrong password is refused with a message.
    d.get(z.url)
    wait.until(EC.visibility_of_element_located((By.ID, "login-user")))
    shot(d, "login")
    d.find_element(By.ID, "login-user").send_keys(USER)
    d.find_element(By.ID, "login-password").send_keys("wrong")
    d.find_element(By.ID, "login-submit").click()
    wait.until(EC.text_to_be_present_in_element((By.ID, "login-error"), "Wrong user or password"))
    d.find_element(By.ID, "login-password").send_keys(PASSWORD)
    d.find_element(By.ID, "login-submit").click()

    # Values: every DIM by default; the stream is open before anything changes.
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, cell("T", 3))))
    wait.until(EC.text_to_be_present_in_element((By.ID, "live"), "live"))
    assert d.find_element(By.ID, "who-role").text == "admin"
    assert PASSWORD not in d.page_source

    # The markup in S.0 is shown as text, not made an element.
    wait.until(text_is(cell("S", 0), "<img src=x id=injected>"))
    assert d.find_elements(By.ID, "injected") == []
    # Control characters in a value (written here by the page's own origin)
    # show as ^X.
    status = d.execute_script(
        "return fetch('/api/session').then(r => r.json()).then(s => fetch('/api/dims/S/1', {method: 'PUT',"
        " headers: {'Content-Type': 'application/json', 'X-CSRF-Token': s.csrf},"
        " body: JSON.stringify({value: 'bell\\u0007esc\\u001b[31mend'})})).then(r => r.status)")
    assert status == 200
    wait.until(text_is(cell("S", 1), "bell^Gesc^[[31mend"))

    # A PUT at the prompt reaches the page by the event stream.
    z.cmd("put T.1 4242")
    wait.until(text_is(cell("T", 1), "4242"))

    # A write from the page is stored: DIMREAD at the prompt sees it.
    row = d.find_element(By.CSS_SELECTOR, 'tr[data-dim="T"][data-index="2"]')
    row.find_element(By.CSS_SELECTOR, "input.write-value").send_keys("-77")
    row.find_element(By.CSS_SELECTOR, "button.write-set").click()
    wait.until(lambda drv: drv.find_element(By.CSS_SELECTOR, 'tr[data-dim="T"][data-index="2"] .write-note').text == "stored")
    assert dimread(z, "T.2") == "-77"
    wait.until(text_is(cell("T", 2), "-77"))
    # A value DIMWRITE refuses shows the program's error; nothing is stored.
    row = d.find_element(By.CSS_SELECTOR, 'tr[data-dim="T"][data-index="3"]')
    row.find_element(By.CSS_SELECTOR, "input.write-value").send_keys("not-a-number")
    row.find_element(By.CSS_SELECTOR, "button.write-set").click()
    note = 'tr[data-dim="T"][data-index="3"] .write-note.error'
    wait.until(lambda drv: drv.find_elements(By.CSS_SELECTOR, note) and drv.find_element(By.CSS_SELECTOR, note).text)
    assert dimread(z, "T.3") == "0"
    shot(d, "values")

    # The choice of DIMs is kept in the browser: only T, also after a reload.
    d.find_element(By.ID, "values-choose").click()
    d.find_element(By.ID, "values-none").click()
    d.find_element(By.CSS_SELECTOR, '#values-list input[data-dim="T"]').click()
    wait.until(lambda drv: not drv.find_elements(By.CSS_SELECTOR, 'section.dim[data-dim="S"]'))
    d.refresh()
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, cell("T", 3))))
    assert d.find_elements(By.CSS_SELECTOR, "section.dim") == d.find_elements(By.CSS_SELECTOR, 'section.dim[data-dim="T"]')

    # On a phone's width nothing sticks out sideways.
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    wait.until(lambda drv: drv.execute_script("return window.innerWidth") == 390)
    assert d.execute_script("return document.documentElement.scrollWidth") <= 390
    shot(d, "values-phone")
    d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    wait.until(lambda drv: drv.execute_script("return window.innerWidth") > 1000)

    # History: three more values, each saved before the next is written.
    for value in ("10", "20", "30"):
        z.cmd("dimwrite h.0 " + value)
        wait_for("H.0 = %s in the history" % value, lambda: history_rows(z)[-1:] == [value])
    rows = history_rows(z)
    d.find_element(By.CSS_SELECTOR, '#nav a[data-page="plots"]').click()
    wait.until(lambda drv: "H" in [o.get_attribute("value") for o in drv.find_elements(By.CSS_SELECTOR, "#plot-dim option")])
    Select(d.find_element(By.ID, "plot-dim")).select_by_value("H")
    d.find_element(By.ID, "plot-index").clear()
    d.find_element(By.ID, "plot-index").send_keys("0")
    d.find_element(By.CSS_SELECTOR, '#plot-form button[data-span="3600"]').click()
    wait.until(lambda drv: drv.find_element(By.ID, "plot-card").get_attribute("data-points") == str(len(rows)))
    plotted = "return Chart.getChart(document.getElementById('plot-canvas')).data.datasets[0].data.map(p => p.y)"
    assert d.execute_script(plotted) == [float(v) for v in rows]
    shot(d, "plots")
    # Drag across the middle of the plot: the x axis narrows to the span.
    span = "var s = Chart.getChart(document.getElementById('plot-canvas')).scales.x; return s.max - s.min"
    before = d.execute_script(span)
    canvas = d.find_element(By.ID, "plot-canvas")
    width = canvas.size["width"]
    ActionChains(d).move_to_element_with_offset(canvas, -width // 6, 0).click_and_hold() \
        .move_by_offset(width // 6, 0).move_by_offset(width // 6, 0).release().perform()
    wait.until(EC.element_to_be_clickable((By.ID, "plot-reset")))
    assert d.execute_script(span) < before * 0.6
    shot(d, "plots-zoomed")
    d.find_element(By.ID, "plot-reset").click()
    wait.until(lambda drv: drv.execute_script(span) >= before * 0.99)

    # Links: L's sends are refused; the row turns "down" by the event stream.
    d.find_element(By.CSS_SELECTOR, '#nav a[data-page="links"]').click()
    link_row = 'tr[data-dim="L"][data-side="TX"]'
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, link_row)))
    assert d.find_element(By.CSS_SELECTOR, link_row + " td.state").text == "ON"

    def refused():
        if d.find_element(By.CSS_SELECTOR, link_row).get_attribute("data-health") == "down":
            return True
        z.cmd("send L printline one")  # the refusal shows on the send after a refused one
        return False
    wait_for("L's refused sends to show on the page", refused, step=0.3)
    assert "refused" in d.find_element(By.CSS_SELECTOR, link_row + " td.note").text
    shot(d, "links")

    # The process program's lines and their states.
    d.find_element(By.CSS_SELECTOR, '#nav a[data-page="program"]').click()
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#program-table tr[data-line="2"]')))
    assert d.find_element(By.ID, "program-running").text == "running"
    texts = [e.text for e in d.find_elements(By.CSS_SELECTOR, "#program-table tbody td.text")]
    assert len(texts) == 2 and "msg=every_cycle" in texts[0] and "msg=second_line" in texts[1], texts
    first = '#program-table tr[data-line="1"] '
    assert d.find_element(By.CSS_SELECTOR, first + "td.enabled").text == "yes"
    assert int(d.find_element(By.CSS_SELECTOR, first + "td.runs").text) > 0
    assert re.fullmatch(r"\d{4}(\.\d\d){5}\.\d{3}", d.find_element(By.CSS_SELECTOR, first + "td.last").text)
    shot(d, "program")

    # The admin console runs a line and shows its output.
    d.find_element(By.CSS_SELECTOR, '#nav a[data-page="console"]').click()
    line = wait.until(EC.visibility_of_element_located((By.ID, "console-line")))
    line.send_keys("dimread T.2\n")
    wait.until(lambda drv: "-77" in [e.text for e in drv.find_elements(By.CSS_SELECTOR, "#console-out .out")])
    shot(d, "console")

    # Log out: the login page is back and the API answers no more.
    d.find_element(By.ID, "logout").click()
    wait.until(EC.visibility_of_element_located((By.ID, "login-user")))
    status = d.execute_script("return fetch('/api/dims').then(r => r.status)")
    assert status == 401

    # A viewer sees the values but gets no write fields and no console.
    d.find_element(By.ID, "login-user").send_keys(VIEWER)
    d.find_element(By.ID, "login-password").send_keys(VIEWER_PASSWORD)
    d.find_element(By.ID, "login-submit").click()
    wait.until(text_is(cell("T", 2), "-77"))
    assert d.find_element(By.ID, "who-role").text == "view"
    assert d.find_elements(By.CSS_SELECTOR, "input.write-value") == []
    assert not d.find_element(By.CSS_SELECTOR, '#nav a[data-page="console"]').is_displayed()
    d.get(z.url + "#console")
    wait.until(EC.visibility_of_element_located((By.ID, "page-values")))
    assert not d.find_element(By.ID, "page-console").is_displayed()
    shot(d, "values-viewer")

    # The strict content security policy blocked nothing of the page's own.
    blocked = [e["message"] for e in d.get_log("browser") if "Content Security Policy" in e["message"]]
    assert blocked == []
