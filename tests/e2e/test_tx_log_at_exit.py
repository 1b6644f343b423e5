"""A TX log entry made shortly before the program ends reaches its file:
the exit does not wait for the next save time."""
import socket

import pexpect

from zolma_harness import Zolma


def test_entry_pending_at_exit_is_written(tmp_path):
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    log = str(tmp_path / "tx.log")
    ini = ("\\\\\\dimnew n=L t=STR s=2\n"
           "\\\\\\com dim=L txconn txon tx udp 127.0.0.1 %d\n"
           "\\\\\\proc file=zolma.cvp run\n" % sink.getsockname()[1])
    z = Zolma(ini=ini, files={"zolma.cvp": "process program\n\\\\\\1; proc msg=alive\n"})
    try:
        z.wait_prompt()
        # Saved at most once a minute: the entries wait for a save time
        # that comes only after the exit.
        z.cmd("log dim=L txlog=on txfile=%s txsavetime=60 txdata=hello" % log)
        sink.settimeout(20)
        for word in ("one", "two"):
            z.cmd("send L hello " + word)
            assert sink.recv(100) == b"hello " + word.encode()  # sent, so its entry is made
        z.proc.send("quit fl=e\r")
        z.proc.expect(pexpect.EOF, timeout=60)
        text = open(log, encoding="latin-1").read()
        assert "hello one" in text and "hello two" in text, text
    finally:
        z.close()
        sink.close()
