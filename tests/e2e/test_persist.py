"""PERSIST through the real program: restarts, kill -9, damaged stores, CSV."""
import csv
import os
import re
import signal
import sqlite3
import subprocess
import time

import pexpect
import pytest

from zolma_harness import TIMEOUT, Zolma

# One DIM of every data type, created by zolma.ini as a user would.
TYPES = [
    ("B", "BYTE", "200"),
    ("I1", "I16", "-32768"),
    ("I2", "I32", "-2147483648"),
    ("I3", "I64", "-1234567890"),
    ("U1", "U16", "65535"),
    ("U2", "U32", "$FFFFFFFF"),
    ("U3", "U64", "$7FFFFFFF"),
    ("R1", "R32", "0.1"),
    ("R2", "R64", "-2.71828182845905"),
    ("D", "DT", "2026.12.15.08.00.00.123"),
    ("S", "STR", 'say "hi", twice'),
]
INI = "".join("\\\\\\dimnew n=%s t=%s s=4\n" % (n, t) for n, t, _ in TYPES)


def read(z, adr):
    """The value DIMREAD prints: the line after the echo of the typed line."""
    return z.cmd("dimread " + adr).replace("\r", "").split("\n")[1]


def quit_(z):
    """Orderly exit: the last changes are saved on the way out."""
    z.proc.send("quit fl=e\r")
    z.proc.expect(pexpect.EOF, timeout=TIMEOUT)
    z.proc.wait()


def thread_names(z):
    names = []
    for tid in os.listdir("/proc/%d/task" % z.proc.pid):
        with open("/proc/%d/task/%s/comm" % (z.proc.pid, tid)) as f:
            names.append(f.read().strip())
    return names


def store(z):
    return os.path.join(z.dir, "zolma.state.db")


def test_every_type_survives_a_restart():
    z = Zolma(ini=INI)
    try:
        z.wait_prompt()
        for name, _, value in TYPES:
            z.cmd("dimwrite %s.3 %s" % (name, value))
        before = {n: read(z, n + ".3") for n, _, _ in TYPES}
        assert before["S"] == 'say "hi", twice' and before["I1"] == "-32768"
        out = z.cmd("persist dim=" + ",".join(n for n, _, _ in TYPES))
        assert "...PERSIST: DIM S:STR[4] is persistent." in out
        quit_(z)
        z.start()
        out = z.wait_prompt()
        assert "...PERSIST: DIM S: saved values loaded." in out
        assert {n: read(z, n + ".3") for n, _, _ in TYPES} == before
        out = z.cmd("persist list")
        assert re.search(r"Persistent DIMs, store %s \(\d+ bytes\)" % re.escape(store(z)), out)
        assert re.search(r"  R2:R64\[4\]  last save \d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3} UTC", out)
    finally:
        z.close()


def test_type_or_size_change_on_restart_is_not_loaded():
    z = Zolma(ini="\\\\\\dimnew n=k t=i32 s=4\n")
    try:
        z.wait_prompt()
        z.cmd("dimwrite k.1 42")
        z.cmd("persist dim=k")
        quit_(z)
        z.write("zolma.ini", "\\\\\\dimnew n=k t=r64 s=4\n")
        z.start()
        out = z.wait_prompt()
        assert ("...PERSIST: DIM K not loaded: saved as I32[4], created as R64[4]; "
                "PERSIST DIM=K saves it anew.") in out
        assert read(z, "k.1") == "0"
    finally:
        z.close()


PROGRAM = (
    "\\\\\\1; put C.0 C.0 + 1\n"
    "\\\\\\1; put C.1 C.0 * 2\n"
)


def test_kill_minus_9_in_heavy_changes_keeps_a_completed_save():
    ini = "\\\\\\dimnew n=c t=i64 s=2\n\\\\\\proc fl=e file=count.cvp run\n"
    z = Zolma(ini=ini, files={"count.cvp": PROGRAM})
    try:
        z.wait_prompt()
        z.cmd("persist dim=c history=c.0")
        assert "zolma-persist" in thread_names(z)
        for round_ in range(3):
            # Changes run every 10 ms; the store is written every second.
            time.sleep(1.0 + 0.37 * round_)
            before_kill = int(read(z, "c.0"))
            os.kill(z.proc.pid, signal.SIGKILL)
            z.proc.wait()
            # An independent reader opens the store and finds it whole.
            db = sqlite3.connect(store(z))
            assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
            saved = {i: v for i, v in db.execute("SELECT idx, value FROM vals WHERE name = 'C'")}
            last_hist = db.execute("SELECT value FROM history WHERE name = 'C' AND idx = 0"
                                   " ORDER BY t DESC, rowid DESC LIMIT 1").fetchone()[0]
            db.close()
            # Values and history are written in one transaction per save.
            assert saved[0] == last_hist
            assert 0 < saved[0] <= before_kill + 1000
            z.start()
            z.wait_prompt()
            loaded = int(read(z, "c.0"))
            assert loaded >= saved[0]  # the program counts on from the saved value
    finally:
        z.close()


def test_damaged_store_is_moved_aside():
    z = Zolma(ini="\\\\\\dimnew n=k t=i32 s=4\n", start=False)
    try:
        z.write("zolma.state.db", "this is not a database at all\n" * 200)
        z.start()
        # zolma.ini creates K while the file is there: the store is opened then.
        out = z.wait_prompt()
        m = re.search(r"\.\.\.PERSIST: store %s was damaged; moved aside to (\S+), a new store was started\."
                      % re.escape(store(z)), out)
        assert m, out
        assert open(m.group(1)).read().startswith("this is not a database")
        z.cmd("persist dim=k")
        z.cmd("dimwrite k.2 9")
        quit_(z)
        z.start()
        z.wait_prompt()
        assert read(z, "k.2") == "9"
    finally:
        z.close()


def test_export_a_week_of_history_as_csv():
    z = Zolma(ini="\\\\\\dimnew n=t t=r64 s=2\n\\\\\\dimnew n=s t=str s=1\n")
    try:
        z.wait_prompt()
        z.cmd("persist history=t.1,s.0 keep=7")
        values = ["1.5", "-2.25", "3"]
        for v in values:
            z.cmd("dimwrite t.1 " + v)
            z.cmd('dimwrite s.0 a "quoted", text')
            time.sleep(1.2)  # one save per second: each value gets its own row
        out = z.cmd("persist export=t.1 file=t.csv")
        assert "...PERSIST: 4 rows of T.1 written to t.csv." in out
        z.cmd("persist export=s.0 file=s.csv")
        with open(os.path.join(z.dir, "t.csv"), newline="") as f:
            rows = list(csv.reader(f))
        assert rows[0] == ["time_utc", "T.1"]
        assert [r[1] for r in rows[1:]] == ["0"] + values
        stamps = [r[0] for r in rows[1:]]
        assert stamps == sorted(stamps)
        assert all(re.fullmatch(r"\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}", s) for s in stamps)
        with open(os.path.join(z.dir, "s.csv"), newline="") as f:
            rows = list(csv.reader(f))
        assert rows[-1][1] == 'a "quoted", text'
        # FROM/TO limit the rows to the stamps given, both included.
        out = z.cmd("persist export=t.1 file=u.csv from=%s to=%s" % (stamps[1], stamps[2]))
        assert "...PERSIST: 2 rows of T.1 written to u.csv." in out
    finally:
        z.close()


def test_without_persist_no_file_and_no_thread():
    z = Zolma(ini=INI)
    try:
        z.wait_prompt()
        z.cmd("dimwrite i2.1 5")
        z.cmd("dimread i2.1")
        assert not os.path.exists(store(z))
        assert "zolma-persist" not in thread_names(z)
        quit_(z)
        assert not os.path.exists(store(z))
    finally:
        z.close()


def test_off_and_restart():
    z = Zolma(ini="\\\\\\dimnew n=k t=i32 s=4\n")
    try:
        z.wait_prompt()
        z.cmd("dimwrite k.0 3")
        z.cmd("persist dim=k")
        out = z.cmd("persist dim=k off")
        assert "...PERSIST: DIM K is no longer persistent; its saved values are deleted." in out
        quit_(z)
        z.start()
        out = z.wait_prompt()
        assert "saved values loaded" not in out
        assert read(z, "k.0") == "0"
    finally:
        z.close()


# --- stores damaged or tampered with by hand ----------------------------------

def retable(db, table, columns, where_sql):
    """Makes `table` a table without constraints (a tampered file may have
    any schema) and runs `where_sql` on it."""
    db.execute("CREATE TABLE t_(%s)" % columns)
    db.execute("INSERT INTO t_ SELECT * FROM %s" % table)
    db.execute("DROP TABLE %s" % table)
    db.execute("ALTER TABLE t_ RENAME TO %s" % table)
    db.execute(where_sql)


DAMAGE_INI = "\\\\\\dimnew n=k t=i32 s=4\n\\\\\\dimnew n=s t=str s=2\n\\\\\\dimnew n=g t=i32 s=2\n"

# (case, what is done to the store, a line expected at the next start,
#  element -> value expected after it)
DAMAGE = [
    ("NULL name", lambda db: retable(db, "dims", "name, type, size, saved", "UPDATE dims SET name = NULL WHERE name = 'K'"),
     "1 damaged row(s) skipped", {"k.1": "0", "s.0": "hello", "g.0": "3"}),
    ("NULL type", lambda db: retable(db, "dims", "name, type, size, saved", "UPDATE dims SET type = NULL WHERE name = 'S'"),
     "1 damaged row(s) skipped", {"k.1": "5", "g.0": "3"}),
    ("size a text", lambda db: db.execute("UPDATE dims SET size = 'four' WHERE name = 'K'"),
     "1 damaged row(s) skipped", {"k.1": "0", "g.0": "3"}),
    ("NULL history mark", lambda db: retable(db, "hist_marks", "name, idx, type, keep_days",
                                             "UPDATE hist_marks SET name = NULL, idx = NULL, type = NULL,"
                                             " keep_days = NULL"),
     "1 damaged row(s) skipped", {"k.1": "5", "g.0": "3"}),
    ("text in an I32", lambda db: db.execute("UPDATE vals SET value = 'abc' WHERE name = 'K' AND idx = 1"),
     "...PERSIST: DIM K: 1 saved value(s) do not fit I32 and were not loaded (element 1).", {"k.1": "0", "k.2": "6"}),
    ("1e308 in an I32", lambda db: db.execute("UPDATE vals SET value = 1e308 WHERE name = 'K' AND idx = 1"),
     "do not fit I32", {"k.1": "0", "k.2": "6"}),
    ("2^40 in an I32", lambda db: db.execute("UPDATE vals SET value = 1099511627776 WHERE name = 'K' AND idx = 1"),
     "do not fit I32", {"k.1": "0", "k.2": "6"}),
    ("number in a STR", lambda db: db.execute("UPDATE vals SET value = 12 WHERE name = 'S' AND idx = 1"),
     "...PERSIST: DIM S: 1 saved value(s) do not fit STR and were not loaded (element 1).", {"s.0": "hello", "k.1": "5"}),
    ("3 MB text in a STR", lambda db: db.execute("UPDATE vals SET value = zeroblob(3000000) WHERE name = 'S' AND idx = 1"),
     "do not fit STR", {"s.0": "hello", "k.1": "5"}),
]


@pytest.mark.parametrize("case,damage,line,expected", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_tampered_store_rows_are_skipped(case, damage, line, expected):
    z = Zolma(ini=DAMAGE_INI)
    try:
        z.wait_prompt()
        z.cmd("dimwrite k.1 5")
        z.cmd("dimwrite k.2 6")
        z.cmd("dimwrite s.0 hello")
        z.cmd("dimwrite s.1 world")
        z.cmd("dimwrite g.0 3")
        z.cmd("persist dim=k,s,g history=k.2")
        quit_(z)
        db = sqlite3.connect(store(z))
        damage(db)
        db.commit()
        db.close()
        z.start()
        out = z.wait_prompt()
        assert line in out, (case, out)
        for adr, value in expected.items():
            got = read(z, adr)
            assert got == value, (case, adr, got)
        # The program goes on, and so does the store.
        assert "Persistent DIMs" in z.cmd("persist list")
        z.cmd("dimwrite g.1 8")
        quit_(z)
        z.start()
        z.wait_prompt()
        assert read(z, "g.1") == "8", case
    finally:
        z.close()


def test_store_links_are_refused_once(tmp_path):
    target = str(tmp_path / "elsewhere.db")
    z = Zolma(ini="\\\\\\dimnew n=k t=i32 s=4\n", start=False)
    try:
        # The store a link to a missing file: nothing is made at the target,
        # and one line says why, however long the program runs.
        os.symlink(target, store(z))
        z.start()
        out = z.wait_prompt() + z.cmd("persist dim=k")
        for i in range(3):
            out += z.cmd("dimwrite k.1 %d" % i)
            time.sleep(1.2)  # a save cycle a second
        assert out.count("zolma.state.db is a symbolic link; remove it to use the store.") == 1, out
        assert not os.path.exists(target)
        quit_(z)
        os.unlink(store(z))
        z.start()
        z.wait_prompt()
        z.cmd("persist dim=k")
        z.cmd("dimwrite k.1 4")
        quit_(z)
        # A real store whose -wal is a link: the same.
        victim = tmp_path / "victim"
        victim.write_text("keep me\n")
        os.symlink(str(victim), store(z) + "-wal")
        z.start()
        out = z.wait_prompt()
        for i in range(3):
            out += z.cmd("dimwrite k.1 %d" % (i + 10))
            time.sleep(1.2)
        assert out.count("zolma.state.db-wal is a symbolic link") == 1, out
        assert victim.read_text() == "keep me\n"
    finally:
        z.close()


def test_read_only_installation_restores_and_says_saving_is_off():
    z = Zolma(ini="\\\\\\dimnew n=k t=i32 s=4\n")
    try:
        z.wait_prompt()
        z.cmd("dimwrite k.1 5")
        z.cmd("persist dim=k")
        quit_(z)
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode != 0:
            pytest.skip("no mount namespace here to make a read-only directory")
        # The installation directory read-only, as a bind mount of its own.
        script = "mount --bind {d} {d} && mount -o remount,bind,ro {d} && exec {p}".format(d=z.dir, p=z.path)
        z.proc = pexpect.spawn("unshare", ["-m", "sh", "-c", script], cwd="/", encoding="latin-1",
                               dimensions=(50, 200), timeout=TIMEOUT, env=z.env)
        out = z.wait_prompt()
        assert "...PERSIST: DIM K: saved values loaded." in out, out
        assert "is not writable" in out and "saving is off" in out, out
        assert read(z, "k.1") == "5"
        z.cmd("dimwrite k.1 6")
        time.sleep(1.5)
        assert read(z, "k.1") == "6"
    finally:
        z.close()
