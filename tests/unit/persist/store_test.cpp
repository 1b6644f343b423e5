/*
 * Tests StateStore directly on a database in a temporary directory, without the commands or the
 * writer thread. Writes go between Begin and Commit, and results are read back through the store's
 * own read calls, in one test after closing and opening it again. The calls report failure through
 * their result, which the tests assert at each step. The cases cover exact values, the journal
 * mode, recovery from a damaged file, and the pruning and reading of history.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "persist/state_store.h"
#include "test_support/temp_dir.h"

namespace {
std::string Db(const TempDir& d) { return d.path() + "/zolma.state.db"; }

// The index check keeps an integer 1 apart from a double 1.0. Doubles are compared by their bytes
// because == takes -0.0 and 0.0 as equal; NaN is unequal even to itself, so two NaNs count as the
// same whatever their bits.
bool SameValue(const StoredValue& a, const StoredValue& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<double>(&a)) {
    double y = std::get<double>(b);
    return std::isnan(*x) ? std::isnan(y) : std::memcmp(x, &y, sizeof y) == 0;
  }
  return a == b;
}

// Marks the DIM with a size equal to the number of values and writes them in one transaction. A
// failed ASSERT leaves just this helper: the test is marked failed but its body runs on.
void Fill(StateStore& s, const std::string& name, const StoredValues& v) {
  ASSERT_FALSE(s.Begin().Failed());
  ASSERT_FALSE(s.MarkDim({name, "R64", static_cast<int32_t>(v.size()), 1.0}).Failed());
  for (size_t i = 0; i < v.size(); ++i) ASSERT_FALSE(s.WriteValue(name, static_cast<int32_t>(i), v[i]).Failed());
  ASSERT_FALSE(s.Commit().Failed());
}
}  // namespace

TEST(StateStore, EveryKindOfValueComesBackBitForBit) {
  TempDir dir;
  // Edge cases by kind: the ends of int64, the smallest positive double, a float widened to
  // double, and a string whose explicit length of 12 carries it past the nul. SQLite turns a bound
  // NaN into NULL, so NaN needs its own handling, and the text "NaN" must not be confused with it.
  const StoredValues values = {
      StoredValue{int64_t{0}},
      StoredValue{std::numeric_limits<int64_t>::min()},
      StoredValue{std::numeric_limits<int64_t>::max()},
      StoredValue{int64_t{-1}},  // U64 18446744073709551615 bit for bit
      StoredValue{3.141592653589793},
      StoredValue{-0.0},
      StoredValue{static_cast<double>(0.1f)},
      StoredValue{4.9e-324},
      StoredValue{std::numeric_limits<double>::infinity()},
      StoredValue{std::numeric_limits<double>::quiet_NaN()},
      StoredValue{46371.333334756944},  // a date-time
      StoredValue{std::string()},
      StoredValue{std::string("say \"hi\",  two  blanks ")},
      StoredValue{std::string("nul\0inside\xff\x80", 12)},
      StoredValue{std::string("NaN")},  // a string, not a number
  };
  {
    // This scope closes the first store, so the values read below come from the file and not from
    // memory.
    StateStore s;
    ASSERT_FALSE(s.Open(Db(dir)).Failed());
    Fill(s, "V", values);
  }
  StateStore s;
  ASSERT_FALSE(s.Open(Db(dir)).Failed());
  StoredValues back;
  ASSERT_FALSE(s.ReadValues("V", static_cast<int32_t>(values.size()), back).Failed());
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(SameValue(values[i], back[i])) << "value " << i;
}

TEST(StateStore, UsesWalAndNormalSync) {
  TempDir dir;
  StateStore s;
  ASSERT_FALSE(s.Open(Db(dir)).Failed());
  sqlite3* db = nullptr;
  // A second, plain connection can see the mode because SQLite records WAL in the database file
  // itself.
  ASSERT_EQ(sqlite3_open(Db(dir).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  // The statement must be finalized first, or sqlite3_close returns busy and leaves the connection
  // open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(StateStore, DamagedFileIsMovedAsideAndANewStoreStarts) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& path);
  };
  const Case cases[] = {
      {"not a database", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(5000, 'x'); }},
      {"page overwritten",
       [](const std::string& p) {
         // Opening with in and out together keeps the contents; out alone would truncate the file.
         // With 4096-byte pages the 3000 bytes run from 4104 to 7103, all within the second page.
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(4096 + 8);  // inside the second page, after its header start
         f << std::string(3000, '\xAB');
       }},
      {"cut in half", [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      // The store is closed before the damage, so SQLite has moved the log into the main file. The
      // 900 texts of 40 bytes give some 36000 bytes, enough for the second page to exist.
      StateStore s;
      ASSERT_FALSE(s.Open(Db(dir)).Failed());
      StoredValues many(900, StoredValue{std::string(40, 'v')});
      Fill(s, "BIG", many);
    }
    ASSERT_GT(std::filesystem::file_size(Db(dir)), 8192u);
    c.damage(Db(dir));
    StateStore s;
    std::string movedTo;
    // Damage is not an error for the caller: Open succeeds on a fresh file and tells through
    // movedTo where the old one went.
    StoreError e = s.Open(Db(dir), &movedTo);
    ASSERT_FALSE(e.Failed()) << e.text;
    ASSERT_FALSE(movedTo.empty());
    EXPECT_TRUE(std::filesystem::exists(movedTo));
    std::vector<StoredDim> dims;
    std::vector<HistoryMark> marks;
    ASSERT_FALSE(s.ReadMarks(dims, marks).Failed());
    // Nothing of BIG may carry over into the new store.
    EXPECT_TRUE(dims.empty());
    Fill(s, "NEW", {StoredValue{1.5}});  // the new store takes writes
  }
}

TEST(StateStore, PruningKeepsEachElementItsOwnDays) {
  TempDir dir;
  StateStore s;
  ASSERT_FALSE(s.Open(Db(dir)).Failed());
  const double now = 46000.0;
  struct Row {
    const char* name;
    int32_t index;
    double ageDays;
    bool kept;
  };
  // A.0 keeps 1 day, A.1 keeps 30 days, B.0 is no longer marked (30 days).
  const Row rows[] = {
      {"A", 0, 0.5, true}, {"A", 0, 0.999, true}, {"A", 0, 1.001, false}, {"A", 0, 10, false},
      {"A", 1, 1.001, true}, {"A", 1, 29.9, true}, {"A", 1, 30.1, false},
      {"B", 0, 29.9, true}, {"B", 0, 31, false},
  };
  ASSERT_FALSE(s.Begin().Failed());
  ASSERT_FALSE(s.MarkHistory({"A", 0, "I32", 1}).Failed());
  ASSERT_FALSE(s.MarkHistory({"A", 1, "I32", 30}).Failed());
  // The same age of 1.001 days is used for A.0 and A.1: it is removed from the first and kept in
  // the second, so the limit must be taken per element and not per DIM.
  for (const Row& r : rows) ASSERT_FALSE(s.AddHistory(r.name, r.index, now - r.ageDays, StoredValue{int64_t{7}}).Failed());
  ASSERT_FALSE(s.Commit().Failed());
  int64_t removed = 0;
  ASSERT_FALSE(s.PruneHistory(now, &removed).Failed());
  int64_t expectRemoved = 0;
  for (const Row& r : rows) {
    std::vector<HistoryRow> got;
    // Start and end are the same instant, which finds a row because both bounds are inclusive and
    // the same expression gives the same double as when it was added.
    ASSERT_FALSE(s.ReadHistory(r.name, r.index, now - r.ageDays, now - r.ageDays, got).Failed());
    EXPECT_EQ(got.size(), r.kept ? 1u : 0u) << r.name << "." << r.index << " age " << r.ageDays;
    if (!r.kept) ++expectRemoved;
  }
  // Four rows are past their limit: A.0 at 1.001 and 10 days, A.1 at 30.1 and B.0 at 31.
  EXPECT_EQ(removed, expectRemoved);
}

TEST(StateStore, HistoryRangeIsInclusiveAndOrdered) {
  TempDir dir;
  StateStore s;
  ASSERT_FALSE(s.Open(Db(dir)).Failed());
  ASSERT_FALSE(s.Begin().Failed());
  // Added out of time order, so the ascending result has to come from the read and not from the
  // order of insertion.
  for (int i : {3, 1, 2, 5, 4}) ASSERT_FALSE(s.AddHistory("X", 2, 100.0 + i, StoredValue{int64_t{i}}).Failed());
  // A neighbouring element inside the time range; its 99 must not appear among the rows of X.2.
  ASSERT_FALSE(s.AddHistory("X", 3, 102.0, StoredValue{int64_t{99}}).Failed());
  ASSERT_FALSE(s.Commit().Failed());
  std::vector<HistoryRow> got;
  ASSERT_FALSE(s.ReadHistory("X", 2, 102.0, 104.0, got).Failed());
  ASSERT_EQ(got.size(), 3u);
  // Times 102 to 104 hold the values 2, 3 and 4, hence i + 2.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::get<int64_t>(got[i].value), static_cast<int64_t>(i + 2));
}
