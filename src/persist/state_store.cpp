/*
 * Keeps DIM values, marks and history in one SQLite connection. Opening runs through OpenOnce,
 * which sets the connection up, checks the file and prepares the write statements; Open decides
 * whether a failure leads to a read-only or a fresh store. The write methods bind a prepared
 * statement and run it through Step, and the caller groups them between Begin and Commit. The read
 * methods use short-lived statements of their own; marks and DIM values are checked row by row,
 * since the file's content may not be what this code wrote. Err turns SQLite codes into a
 * StoreError and has to run before the connection is used again or closed.
 */
#include "persist/state_store.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>

#include "platform/clock.h"

namespace {
// Run at each writable open, hence IF NOT EXISTS. The `value` columns have no declared type, so
// SQLite keeps the storage class that Bind chose, and Column relies on that to tell integers,
// reals and strings apart. `history` has no unique key: two rows with the same time may exist.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS dims(name TEXT PRIMARY KEY, type TEXT NOT NULL, size INTEGER NOT NULL,"
    " saved REAL NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS vals(name TEXT NOT NULL, idx INTEGER NOT NULL, value,"
    " PRIMARY KEY(name, idx)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS hist_marks(name TEXT NOT NULL, idx INTEGER NOT NULL, type TEXT NOT NULL,"
    " keep_days REAL NOT NULL, PRIMARY KEY(name, idx)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS history(name TEXT NOT NULL, idx INTEGER NOT NULL, t REAL NOT NULL, value);"
    "CREATE INDEX IF NOT EXISTS history_elem ON history(name, idx, t);";

// Rows of elements whose history mark was removed are kept this long.
constexpr double kUnmarkedKeepDays = 30;

void Bind(sqlite3_stmt* st, int col, const StoredValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    sqlite3_bind_int64(st, col, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    // SQLite keeps no NaN in a REAL (it becomes NULL): it is stored as a text.
    if (std::isnan(*d)) sqlite3_bind_text(st, col, "NaN", 3, SQLITE_STATIC);
    else sqlite3_bind_double(st, col, *d);
  } else {
    // Strings go in as BLOBs, which leaves TEXT free to mean NaN. An empty string becomes a
    // zero-length blob and not a NULL, which ReadValues would report as unfit.
    const std::string& s = std::get<std::string>(v);
    if (s.empty()) sqlite3_bind_zeroblob(st, col, 0);
    else sqlite3_bind_blob(st, col, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
}

StoredValue Column(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT: return sqlite3_column_double(st, col);
    case SQLITE_TEXT:  // strings are stored as BLOBs; a TEXT is a NaN
      return std::numeric_limits<double>::quiet_NaN();
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(st, col);
      int n = sqlite3_column_bytes(st, col);
      // SQLite returns a null pointer for a zero-length blob, which is how an empty string comes
      // back.
      return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    default: return int64_t{0};
  }
}

void BindText(sqlite3_stmt* st, int col, const std::string& s) {
  sqlite3_bind_text(st, col, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Runs a prepared statement that returns no rows, then resets it.
int Step(sqlite3_stmt* st) {
  // The code is taken before the reset so that the caller gets the result of the step itself.
  // Resetting makes the statement ready for its next use, and clearing the bindings frees the
  // copied texts and keeps an old parameter from leaking into that use.
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

bool IsDamage(int rc) {
  // Extended codes carry the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779, and 779 &
  // 0xff is 11, SQLITE_CORRUPT.
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Statement released on every way out.
struct Stmt {
  sqlite3_stmt* st = nullptr;
  // Finalizing a null statement does nothing, so a failed Prepare needs no special case.
  ~Stmt() { sqlite3_finalize(st); }
};
}  // namespace

StateStore::~StateStore() { Close(); }

StoreError StateStore::Err(int rc) const {
  StoreError e;
  if (rc == SQLITE_OK) return e;
  e.code = rc;
  e.text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  // The connection's message may no longer belong to `rc`; the generic text for the code is used
  // then.
  if (e.text.empty() || e.text == "not an error") e.text = sqlite3_errstr(rc);
  return e;
}

StoreError StateStore::Exec(const char* sql) { return Err(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

StoreError StateStore::Prepare(sqlite3_stmt** stmt, const char* sql) {
  return Err(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr));
}

void StateStore::Close() {
  // Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until the
  // last one is finalized. Calling Close twice does no harm, and `path_` survives it.
  for (sqlite3_stmt** st : {&markDim_, &dropVals_, &unmarkDim_, &setSaved_, &writeVal_, &markHist_, &unmarkHist_,
                            &addHist_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  readOnly_ = false;
}

// One attempt to open, without any recovery. On failure everything is closed again, so IsOpen() is
// true only after a complete setup.
StoreError StateStore::OpenOnce(const std::string& path, bool readOnly) {
  Close();
  path_ = path;
  // Read-only: an unwritable directory cannot hold the WAL index, so the
  // file is read as it is (immutable) when a plain read-only open fails.
  int rc = readOnly ? sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr)
                    : sqlite3_open_v2(path.c_str(), &db_,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (readOnly && rc == SQLITE_OK) {
    // The first read tells whether the WAL index can be had.
    rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Close();
      path_ = path;
      std::string enc;
      // In a URI '?' starts the parameters, '#' a fragment and '%' an escape, so these three are
      // escaped: "a#1.db" becomes "a%231.db".
      for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
          char b[4];
          std::snprintf(b, sizeof b, "%%%02X", static_cast<unsigned char>(c));
          enc += b;
        } else {
          enc += c;
        }
      }
      // immutable=1 promises SQLite that the file will not change, so it needs neither locks nor a
      // WAL index.
      std::string uri = "file:" + enc + "?immutable=1";
      rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    }
  }
  // Set only here because each Close above clears it.
  readOnly_ = readOnly;
  if (rc != SQLITE_OK) {
    // The message has to be read before Close, which drops the connection that holds it.
    StoreError e = Err(rc);
    Close();
    return e;
  }
  sqlite3_extended_result_codes(db_, 1);
  // Another connection's lock is waited for up to two seconds before a call fails as busy.
  sqlite3_busy_timeout(db_, 2000);
  // Small pages: a save that changes one element writes one page to the WAL
  // (set before the first table exists; a no-op for an existing file).
  StoreError e;
  // The page size comes before journal_mode because a database in WAL mode can no longer change
  // it. A read-only store skips this and the schema, so its tables must exist already.
  if (!readOnly) e = Exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  if (!e.Failed() && !readOnly) e = Exec(kSchema);
  if (!e.Failed()) {
    // A damaged page that the schema step did not touch shows here.
    Stmt check;
    e = Prepare(&check.st, "PRAGMA quick_check");
    if (!e.Failed()) {
      int s = sqlite3_step(check.st);
      if (s == SQLITE_ROW) {
        // A sound file gives the single row "ok"; otherwise the first row describes a problem.
        // Reporting that as SQLITE_CORRUPT lets Open treat it like damage SQLite found by itself.
        const unsigned char* t = sqlite3_column_text(check.st, 0);
        if (!t || std::string(reinterpret_cast<const char*>(t)) != "ok") {
          e.code = SQLITE_CORRUPT;
          e.text = t ? reinterpret_cast<const char*>(t) : "quick_check failed";
        }
      } else if (s != SQLITE_DONE) {
        e = Err(s);
      }
    }
  }
  // Each statement is prepared only if all before it succeeded, so `e` keeps the first error.
  // Preparing a write also works on a read-only connection; it fails when it is run.
  if (!e.Failed()) e = Prepare(&markDim_, "INSERT OR REPLACE INTO dims(name, type, size, saved) VALUES(?1, ?2, ?3, ?4)");
  if (!e.Failed()) e = Prepare(&dropVals_, "DELETE FROM vals WHERE name = ?1");
  if (!e.Failed()) e = Prepare(&unmarkDim_, "DELETE FROM dims WHERE name = ?1");
  if (!e.Failed()) e = Prepare(&setSaved_, "UPDATE dims SET saved = ?2 WHERE name = ?1");
  if (!e.Failed()) e = Prepare(&writeVal_, "INSERT OR REPLACE INTO vals(name, idx, value) VALUES(?1, ?2, ?3)");
  if (!e.Failed())
    e = Prepare(&markHist_, "INSERT OR REPLACE INTO hist_marks(name, idx, type, keep_days) VALUES(?1, ?2, ?3, ?4)");
  if (!e.Failed()) e = Prepare(&unmarkHist_, "DELETE FROM hist_marks WHERE name = ?1 AND idx = ?2");
  if (!e.Failed()) e = Prepare(&addHist_, "INSERT INTO history(name, idx, t, value) VALUES(?1, ?2, ?3, ?4)");
  if (e.Failed()) Close();
  return e;
}

// There are three ways out: a writable store, a read-only one when the failure was not damage and
// the caller passed `readOnlyWhy`, or a new store after the damaged file was moved aside.
StoreError StateStore::Open(const std::string& path, std::string* movedTo, std::string* readOnlyWhy) {
  StoreError e = OpenOnce(path, false);
  if (e.Failed() && !IsDamage(e.code) && readOnlyWhy) {
    // Not writable (a read-only directory or file): what it holds can still
    // be read.
    std::error_code ec;
    // symlink_status looks at the link itself, so neither a link nor a missing file gets the
    // read-only attempt.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) &&
        !OpenOnce(path, true).Failed()) {
      *readOnlyWhy = e.text;
      // Success for the caller, while `e` still held why writing failed. If the read-only attempt
      // fails as well, that first error is returned.
      return {};
    }
    Close();
  }
  if (!e.Failed() || !IsDamage(e.code)) return e;
  // Damaged: keep the old file for inspection under another name, start anew.
  std::string aside = path + ".damaged-" + StampText(NowUtc());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  // When the file cannot be moved it stays where it is and the damage is reported, so no data is
  // overwritten.
  if (ec) return e;
  // The WAL holds pages of the old file and has to leave with it, or it would lie beside the new
  // database. The -shm file is only an index that SQLite rebuilds. Errors are ignored, as either
  // file may be absent.
  std::filesystem::rename(path + "-wal", aside + "-wal", ec);
  std::filesystem::remove(path + "-shm", ec);
  if (movedTo) *movedTo = aside;
  // OpenOnce and not Open, so a second failure is returned instead of moving files again.
  return OpenOnce(path, false);
}

namespace {
// The text of a column that must hold a name or type keyword: false for a
// NULL, a number, an empty or an over-long text or one with a control
// character (a tampered or damaged row).
bool NameColumn(sqlite3_stmt* st, int col, std::string& out) {
  // The type is tested first because sqlite3_column_text would turn a number into text.
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return false;
  const unsigned char* t = sqlite3_column_text(st, col);
  int n = sqlite3_column_bytes(st, col);
  if (!t || n <= 0 || n > kMaxStoredName) return false;
  out.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Both bounds are inclusive. `out` may have been changed even when the result is false.
bool IntColumn(sqlite3_stmt* st, int col, int64_t lo, int64_t hi, int64_t& out) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(st, col);
  return out >= lo && out <= hi;
}

bool RealColumn(sqlite3_stmt* st, int col, double lo, double hi, double& out) {
  int t = sqlite3_column_type(st, col);
  // A whole number stored as an integer is accepted as a real.
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return false;
  out = sqlite3_column_double(st, col);
  return std::isfinite(out) && out >= lo && out <= hi;
}
}  // namespace

StoreError StateStore::ReadMarks(std::vector<StoredDim>& dims, std::vector<HistoryMark>& marks, int* skipped) {
  dims.clear();
  marks.clear();
  int bad = 0;
  Stmt a;
  StoreError e = Prepare(&a.st, "SELECT name, type, size, saved FROM dims ORDER BY name");
  if (e.Failed()) return e;
  int rc;
  while ((rc = sqlite3_step(a.st)) == SQLITE_ROW) {
    StoredDim d;
    int64_t size = 0;
    // One bad column drops the whole row; a DIM with size 0, for example, is counted and not
    // returned. The INT32_MAX limit makes the later cast lossless.
    if (!NameColumn(a.st, 0, d.name) || !NameColumn(a.st, 1, d.type) ||
        !IntColumn(a.st, 2, 1, INT32_MAX, size) || !RealColumn(a.st, 3, 0, 2958466.0, d.saved)) {
      ++bad;
      continue;
    }
    d.size = static_cast<int32_t>(size);
    dims.push_back(std::move(d));
  }
  if (rc != SQLITE_DONE) return Err(rc);
  Stmt b;
  e = Prepare(&b.st, "SELECT name, idx, type, keep_days FROM hist_marks ORDER BY name, idx");
  if (e.Failed()) return e;
  while ((rc = sqlite3_step(b.st)) == SQLITE_ROW) {
    HistoryMark m;
    int64_t idx = 0;
    if (!NameColumn(b.st, 0, m.name) || !IntColumn(b.st, 1, 0, INT32_MAX, idx) || !NameColumn(b.st, 2, m.type) ||
        !RealColumn(b.st, 3, 0, 1e9, m.keepDays)) {
      ++bad;
      continue;
    }
    m.index = static_cast<int32_t>(idx);
    marks.push_back(std::move(m));
  }
  // Set only after both tables were queried; an earlier error return leaves it untouched.
  if (skipped) *skipped = bad;
  return rc == SQLITE_DONE ? StoreError{} : Err(rc);
}

StoreError StateStore::ReadValues(const std::string& name, int32_t size, StoredValues& values,
                                  std::vector<int32_t>* unfit) {
  // `size` must not be negative. Filling first means that elements without a row need no further
  // handling.
  values.assign(static_cast<size_t>(size), StoredValue{int64_t{0}});
  if (unfit) unfit->clear();
  Stmt s;
  // An over-long text is not even fetched: its length is told by the row.
  StoreError e = Prepare(&s.st,
                         "SELECT idx, typeof(value), CASE WHEN typeof(value) IN ('blob', 'text') AND"
                         " length(value) > ?2 THEN NULL ELSE value END FROM vals WHERE name = ?1");
  if (e.Failed()) return e;
  BindText(s.st, 1, name);
  sqlite3_bind_int64(s.st, 2, static_cast<sqlite3_int64>(kMaxStoredText));
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    if (sqlite3_column_type(s.st, 0) != SQLITE_INTEGER) continue;  // a row that names no element
    int64_t idx = sqlite3_column_int64(s.st, 0);
    // Rows outside the DIM are passed over without being listed in `unfit`, which holds only valid
    // indexes.
    if (idx < 0 || idx >= size) continue;
    const unsigned char* kind = sqlite3_column_text(s.st, 1);
    std::string k = kind ? reinterpret_cast<const char*>(kind) : "";
    int t = sqlite3_column_type(s.st, 2);
    // typeof() names the class in the file, while the fetched column is NULL for an over-long
    // value. A blob of 2 MiB therefore has k == "blob" but t == SQLITE_NULL and does not fit.
    bool fits = (k == "integer" && t == SQLITE_INTEGER) || (k == "real" && t == SQLITE_FLOAT) ||
                (k == "blob" && t == SQLITE_BLOB);
    if (k == "text" && t == SQLITE_TEXT) {
      // The one text the store writes is a NaN.
      const unsigned char* v = sqlite3_column_text(s.st, 2);
      fits = v && std::string(reinterpret_cast<const char*>(v)) == "NaN";
    }
    if (!fits) {
      if (unfit) unfit->push_back(static_cast<int32_t>(idx));
      continue;
    }
    values[static_cast<size_t>(idx)] = Column(s.st, 2);
  }
  return rc == SQLITE_DONE ? StoreError{} : Err(rc);
}

// IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway through
// the writes.
StoreError StateStore::Begin() { return Exec("BEGIN IMMEDIATE"); }
StoreError StateStore::Commit() { return Exec("COMMIT"); }
void StateStore::Rollback() {
  // SQLite ends a transaction by itself after some errors, such as a full disk. Autocommit is on
  // again then, and a ROLLBACK would only fail.
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Has to come before the WriteValue calls for the same DIM, since it deletes the DIM's rows. The
// transaction keeps a new type or size from being stored beside values of the old one.
StoreError StateStore::MarkDim(const StoredDim& d) {
  BindText(markDim_, 1, d.name);
  BindText(markDim_, 2, d.type);
  sqlite3_bind_int(markDim_, 3, d.size);
  sqlite3_bind_double(markDim_, 4, d.saved);
  StoreError e = Err(Step(markDim_));
  if (e.Failed()) return e;
  BindText(dropVals_, 1, d.name);
  return Err(Step(dropVals_));
}

// History marks and recorded rows of the DIM's elements stay.
StoreError StateStore::UnmarkDim(const std::string& name) {
  BindText(unmarkDim_, 1, name);
  StoreError e = Err(Step(unmarkDim_));
  if (e.Failed()) return e;
  BindText(dropVals_, 1, name);
  return Err(Step(dropVals_));
}

// An UPDATE: for a name that is not marked it changes nothing and still succeeds.
StoreError StateStore::SetSaved(const std::string& name, double utc) {
  BindText(setSaved_, 1, name);
  sqlite3_bind_double(setSaved_, 2, utc);
  return Err(Step(setSaved_));
}

// Replaces the element's row, so there is at most one per index. Whether the DIM is marked is not
// checked here.
StoreError StateStore::WriteValue(const std::string& name, int32_t index, const StoredValue& v) {
  BindText(writeVal_, 1, name);
  sqlite3_bind_int(writeVal_, 2, index);
  Bind(writeVal_, 3, v);
  return Err(Step(writeVal_));
}

// Marking an element again replaces its type and keep time; its recorded rows stay.
StoreError StateStore::MarkHistory(const HistoryMark& m) {
  BindText(markHist_, 1, m.name);
  sqlite3_bind_int(markHist_, 2, m.index);
  BindText(markHist_, 3, m.type);
  sqlite3_bind_double(markHist_, 4, m.keepDays);
  return Err(Step(markHist_));
}

StoreError StateStore::UnmarkHistory(const std::string& name, int32_t index) {
  BindText(unmarkHist_, 1, name);
  sqlite3_bind_int(unmarkHist_, 2, index);
  return Err(Step(unmarkHist_));
}

StoreError StateStore::AddHistory(const std::string& name, int32_t index, double utc, const StoredValue& v) {
  BindText(addHist_, 1, name);
  sqlite3_bind_int(addHist_, 2, index);
  sqlite3_bind_double(addHist_, 3, utc);
  Bind(addHist_, 4, v);
  return Err(Step(addHist_));
}

// The limit is worked out per row, in days. With nowUtc 46000 and a keep time of 30, rows with t
// below 45970 go and a row at exactly 45970 stays. COALESCE supplies the default for elements
// without a mark.
StoreError StateStore::PruneHistory(double nowUtc, int64_t* removed) {
  Stmt s;
  StoreError e = Prepare(&s.st,
                         "DELETE FROM history WHERE t < ?1 - COALESCE((SELECT keep_days FROM hist_marks m"
                         " WHERE m.name = history.name AND m.idx = history.idx), ?2)");
  if (e.Failed()) return e;
  sqlite3_bind_double(s.st, 1, nowUtc);
  sqlite3_bind_double(s.st, 2, kUnmarkedKeepDays);
  int rc = sqlite3_step(s.st);
  if (rc != SQLITE_DONE) return Err(rc);
  if (removed) *removed = sqlite3_changes64(db_);
  return {};
}

StoreError StateStore::ReadHistory(const std::string& name, int32_t index, double from, double to,
                                   std::vector<HistoryRow>& rows) {
  // Rows with equal times come in the order they were inserted, through rowid. After an error
  // `rows` may hold the part read so far.
  rows.clear();
  Stmt s;
  StoreError e = Prepare(&s.st,
                         "SELECT t, value FROM history WHERE name = ?1 AND idx = ?2 AND t >= ?3 AND t <= ?4"
                         " ORDER BY t, rowid");
  if (e.Failed()) return e;
  BindText(s.st, 1, name);
  sqlite3_bind_int(s.st, 2, index);
  sqlite3_bind_double(s.st, 3, from);
  sqlite3_bind_double(s.st, 4, to);
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) rows.push_back({sqlite3_column_double(s.st, 0), Column(s.st, 1)});
  return rc == SQLITE_DONE ? StoreError{} : Err(rc);
}

int64_t StateStore::SizeOnDisk() const {
  int64_t total = 0;
  std::error_code ec;
  for (const std::string& p : {path_, path_ + "-wal"}) {
    // A missing WAL is normal; a file whose size cannot be read adds nothing.
    auto n = std::filesystem::file_size(p, ec);
    if (!ec) total += static_cast<int64_t>(n);
  }
  return total;
}
