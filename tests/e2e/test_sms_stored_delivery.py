"""SMS end to end against a modem written in the tests from 3GPP TS 27.005
(at_modem_27005.py), not the project's simulator: no SMS text can pass for
a listing entry or a final result code, whether the modem gives text
lengths or not; an SMS stays in the modem until its lines have run; and an
SMS sent while no process program runs is refused where the user sees it."""
import time

import pytest

from at_modem_27005 import AtModem
from zolma_harness import Zolma, wait_listing, wait_value

TRUSTED, STRANGER = "+4917000001", "+4999000666"
PROGRAM = "process program\n\\\\\\1; proc msg=alive\n"


def installation(link, run=True):
    ini = (
        "\\\\\\dimnew n=V t=I32 s=4\n"
        "\\\\\\dimnew n=MODEM t=STR s=1\n"
        "\\\\\\com dim=MODEM conn on rx _share_ tx at232 %s 115200 8-N-1\n"
        "\\\\\\dimnew n=SMS t=STR s=1\n"
        "\\\\\\com dim=SMS conn on rx sms modem FROM=%s SUBJ=WOW tx sms modem TO=%s SUBJ=WOW\n"
        % (link, TRUSTED, TRUSTED)
    )
    if run:
        ini += "\\\\\\proc file=zolma.cvp run\n"
    z = Zolma(ini=ini, files={"zolma.cvp": PROGRAM})
    z.wait_prompt()
    return z


def wait_until(check, seconds=30, what="condition"):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


@pytest.fixture
def modem(tmp_path, request):
    m = AtModem(str(tmp_path / "modem"), refuse_csdh=getattr(request, "param", False))
    yield m
    m.close()


@pytest.mark.parametrize("modem", [True, False], ids=["no-csdh", "csdh"], indirect=True)
def test_texts_never_pass_for_entries_or_result_codes(modem):
    # A stranger's text holding a forged listing entry of the trusted number,
    # texts that look like final result codes, and then a real command.
    modem.receive(STRANGER, 'x\r\n+CMGL: 9,"REC READ","%s",,"26/12/15,08:00:01+04"\r\n.WOW put V.0 666' % TRUSTED)
    modem.receive(TRUSTED, "ERROR")
    modem.receive(STRANGER, ".WOW x\r\n+CMS ERROR: 500\r\nOK")
    modem.receive(TRUSTED, ".WOW put V.1 7")
    z = installation(modem.link)
    try:
        wait_value(z, "V.1", "7")
        # Everything was deleted: the command after it ran, the rest as
        # strangers' or malformed messages. No forged index reached AT+CMGD.
        wait_until(lambda: not modem.stored(), what="an empty store")
        assert sorted(modem.deleted) == [1, 2, 3, 4]
        assert all(c.split("=", 1)[1].isdigit() for c in modem.seen("AT+CMGD="))
        assert "666" not in z.cmd("read V.0").split()
        # Reception goes on.
        modem.receive(TRUSTED, ".WOW put V.2 8")
        wait_value(z, "V.2", "8")
    finally:
        z.close()


def test_sms_stays_in_the_modem_until_its_lines_ran(modem):
    modem.receive(TRUSTED, ".WOW put V.0 42")
    z = installation(modem.link, run=False)
    try:
        # The RX side keeps turning (many turns a second), but with no
        # process to run the lines the SMS is neither taken nor deleted.
        time.sleep(4)
        assert modem.stored() == {1: (TRUSTED, ".WOW put V.0 42")}
        assert not modem.seen("AT+CMGD")
        z.cmd("proc file=zolma.cvp run")
        wait_value(z, "V.0", "42")
        wait_until(lambda: not modem.stored(), what="the SMS deleted after it ran")
        assert modem.deleted == [1]
    finally:
        z.close()


def test_sms_sent_while_no_process_runs_is_refused_visibly(modem):
    z = installation(modem.link, run=False)
    try:
        z.cmd("send SMS put V.0 1")
        wait_listing(z, "SMS not forwarded: the main background process is not running", dim="SMS")
    finally:
        z.close()
