// The SQLite file that keeps persistent DIM values and element history.
// A StateStore is one connection and is used by one thread only (the
// persist writer); it knows nothing about threads or the DIM registry.
//
// Tables: dims (marked DIMs with the type and size their values were saved
// with), vals (one row per element), hist_marks (elements whose changes are
// recorded, with their keep time), history (time-stamped values).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "persist/stored_value.h"

struct sqlite3;
struct sqlite3_stmt;

// An SQLite failure: the result code and the library's text.
struct StoreError {
  int code = 0;
  std::string text;
  bool Failed() const { return code != 0; }
};

// Limits of what a store may hand back: the longest name or type keyword,
// and the longest text (the program's limit of a text value).
constexpr int kMaxStoredName = 256;
constexpr size_t kMaxStoredText = size_t{1} << 20;

struct StoredDim {
  std::string name;
  std::string type;
  int32_t size = 0;
  double saved = 0;  // UTC of the last save, 0 = never
};

struct HistoryMark {
  std::string name;
  int32_t index = 0;
  std::string type;
  double keepDays = 30;
};

struct HistoryRow {
  double time = 0;  // UTC
  StoredValue value;
};

class StateStore {
 public:
  StateStore() = default;
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // Opens or creates the store at `path` in WAL mode with synchronous=NORMAL
  // and makes sure the tables exist. A file that is not a database or is
  // damaged is renamed to `path` + ".damaged-" + a UTC stamp (with its WAL)
  // and a new store is started; `movedTo` then names the old file.
  // With `readOnlyWhy`, a store that exists but cannot be opened for
  // writing is opened read-only (`readOnlyWhy` then tells why): its values
  // can be read, every write fails. A symlink is never followed.
  StoreError Open(const std::string& path, std::string* movedTo = nullptr, std::string* readOnlyWhy = nullptr);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  bool ReadOnly() const { return readOnly_; }

  // Everything read at start: the marked DIMs and the history marks. A row
  // that does not fit (a NULL, wrong type or out-of-range column: a damaged
  // or tampered file) is left out and counted in `skipped`.
  StoreError ReadMarks(std::vector<StoredDim>& dims, std::vector<HistoryMark>& marks, int* skipped = nullptr);
  // Saved element values of a marked DIM (index order, gaps as int 0).
  // Values this store never writes (a text other than NaN, a text or blob
  // above kMaxStoredText bytes) are left at int 0 and their indexes listed
  // in `unfit`; whether a value fits the DIM's type is the caller's check.
  StoreError ReadValues(const std::string& name, int32_t size, StoredValues& values,
                        std::vector<int32_t>* unfit = nullptr);

  // One transaction; rolled back on any failure.
  StoreError Begin();
  StoreError Commit();
  void Rollback();

  // Inside a transaction:
  StoreError MarkDim(const StoredDim& d);        // insert or replace; old values are dropped
  StoreError UnmarkDim(const std::string& name);  // mark and values
  StoreError SetSaved(const std::string& name, double utc);
  StoreError WriteValue(const std::string& name, int32_t index, const StoredValue& v);
  StoreError MarkHistory(const HistoryMark& m);
  StoreError UnmarkHistory(const std::string& name, int32_t index);
  StoreError AddHistory(const std::string& name, int32_t index, double utc, const StoredValue& v);
  // Deletes history rows older than their element's keep time at `nowUtc`
  // (rows of elements no longer marked are kept for 30 days). Returns the
  // number of rows removed through `removed`.
  StoreError PruneHistory(double nowUtc, int64_t* removed = nullptr);

  // History of one element between two UTC times (inclusive), oldest first.
  StoreError ReadHistory(const std::string& name, int32_t index, double from, double to,
                         std::vector<HistoryRow>& rows);

  // Bytes of the database file and its WAL.
  int64_t SizeOnDisk() const;
  const std::string& Path() const { return path_; }

 private:
  StoreError Exec(const char* sql);
  StoreError Prepare(sqlite3_stmt** stmt, const char* sql);
  StoreError Err(int rc) const;
  StoreError OpenOnce(const std::string& path, bool readOnly);

  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  std::string path_;
  // Prepared statements, kept for the connection's life (finalised in Close).
  sqlite3_stmt* markDim_ = nullptr;
  sqlite3_stmt* dropVals_ = nullptr;
  sqlite3_stmt* unmarkDim_ = nullptr;
  sqlite3_stmt* setSaved_ = nullptr;
  sqlite3_stmt* writeVal_ = nullptr;
  sqlite3_stmt* markHist_ = nullptr;
  sqlite3_stmt* unmarkHist_ = nullptr;
  sqlite3_stmt* addHist_ = nullptr;
};
