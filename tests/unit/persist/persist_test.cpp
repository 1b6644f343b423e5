/*
 * Drives the PERSIST and DIM commands through Dispatch and checks their results, the console text
 * and the files they leave. The usual path is dimnew, persist, dimwrite, PersistSaveNow, Restart,
 * then dimnew again, because saved values come back when a DIM of the same name is created. A
 * restart is imitated within the process by dropping the writer's and the registry's state while
 * the store directory stays. Immediate command output is caught by Capture, and lines from the
 * writer are collected through gPersistShow. The disk-full and read-only tests mount a tmpfs and
 * are skipped where that is not allowed.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "persist/persist.h"
#include "persist/state_store.h"
#include "platform/clock.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"

namespace {
// Local and UTC time are the same value here, so expected time stamps do not depend on the
// machine's time zone. SleepMs really sleeps and does not move the time; tests move it by
// assigning now.
class FakeClock : public Clock {
 public:
  double NowLocal() override { return now; }
  double NowUtc() override { return now; }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Time in days: 46000.0 appears in the exports as 2025.12.09 00:00, and 1.0 / 86400 is one
  // second. It is atomic because the writer thread may read it while a test changes it.
  std::atomic<double> now{46000.0};
};

// Each test gets its own store directory and a clean registry; the writer
// is stopped and forgotten afterwards.
class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseAllDims();
    // Sets the echo bit and clears all other flags, whatever the test before left there.
    gFlags.store(uint8_t(1u << cvf_echo));
    PersistResetForTest();
    SetPersistDir(dir.path());
    // Saves happen when a test asks for them (PersistSaveNow), never on the
    // writer's own timer in the middle of a test.
    PersistSetEvery(3600);
    // Drops lines that an earlier test left behind, so Shown starts out empty.
    gPersistShow.Take();
  }
  void TearDown() override {
    PersistResetForTest();  // the writer thread ends before the clock goes
    ReleaseAllDims();
    // The fake clock is a member of the fixture and dies with it, so the global pointer must be
    // let go here.
    SetClock(nullptr);
  }
  // Installed by tests that set the time; outlives the writer thread.
  void UseFakeClock() { SetClock(&clock); }
  FakeClock clock;
  // Deletes every DIM and forgets the writer's memory: as after a restart.
  void Restart() {
    // Neither the directory nor the clock is set again here: tests rely on both outlasting
    // PersistResetForTest, so the next dimnew finds the same store.
    PersistShutdown();
    PersistResetForTest();
    ReleaseAllDims();
  }
  static std::string Read(const std::string& adr) { return Dispatch("dimread fl=e " + adr); }
  std::string Store() const { return dir.path() + "/zolma.state.db"; }
  // Lines the writer handed to the console.
  static std::string Shown() {
    // Take also empties the buffer, so a call returns just the lines added since the call before.
    // The tests use this to tell a first report from a repeated one.
    std::string all;
    for (const std::string& l : gPersistShow.Take()) all += l + "\n";
    return all;
  }
  TempDir dir;
};

// A file that cannot be opened gives an empty string, not an error.
std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A small tmpfs of our own (the tests run as root); empty path when the
// machine does not allow it.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& options) {
    std::filesystem::create_directory(dir_.path() + "/mnt");
    path_ = dir_.path() + "/mnt";
    // An empty path marks the failed mount: tests skip on it and the destructor then unmounts
    // nothing.
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) path_.clear();
  }
  ~Tmpfs() {
    // The object is local to a test body and goes before TearDown ends the writer, so store files
    // may still be open. A plain unmount would then fail as busy; MNT_DETACH takes the mount off
    // the tree at once, before dir_ is destroyed.
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  const std::string& path() const { return path_; }
  bool Remount(bool readOnly) {
    // MS_REMOUNT changes the flags of the existing mount and keeps its files, so a store can go
    // from read-only to writable in place.
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  TempDir dir_;
  std::string path_;
};
}  // namespace

TEST_F(PersistTest, NoUseNoFileNoThread) {
  Capture cap;
  EXPECT_EQ(Dispatch("dimnew fl=e n=a t=i32 s=10"), "0");
  Dispatch("dimwrite fl=e a.1 5");
  EXPECT_FALSE(std::filesystem::exists(Store()));
  EXPECT_EQ(cap.Text(), "");
}

// Element 2, the last of three, is written in one DIM per type, V0 to V10. Its plain and >HB
// readings are joined and must be equal before and after the restart.
TEST_F(PersistTest, ValuesOfEveryTypeSurviveARestart) {
  struct Case {
    const char* type;
    const char* value;  // as DIMWRITE takes it
  };
  const Case cases[] = {
      {"BYTE", "255"}, {"I16", "-32768"}, {"I32", "-2147483648"}, {"I64", "-1234567890"},
      {"U16", "65535"}, {"U32", "$FFFFFFFF"}, {"U64", "$7FFFFFFF"}, {"R32", "0.1"},
      {"R64", "3.14159265358979"}, {"DT", "2026.12.15.08.00.00.123"}, {"STR", "say \"hi\", then go"},
  };
  std::vector<std::string> names;
  std::vector<std::string> before;
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "V" + std::to_string(n++);
    names.push_back(name);
    ASSERT_EQ(Dispatch("dimnew fl=e n=" + name + " t=" + c.type + " s=3"), "0");
    ASSERT_EQ(Dispatch("dimwrite fl=e " + name + ".2 " + c.value), "0") << c.type;
    before.push_back(Read(name + ".2") + "|" + Read(name + ".2>HB"));
  }
  std::string list;
  for (const std::string& nm : names) list += (list.empty() ? "" : ",") + nm;
  EXPECT_EQ(Dispatch("persist fl=e dim=" + list), "0");
  Restart();
  Capture cap;
  for (size_t i = 0; i < names.size(); ++i) {
    // Without fl=e, so that the "saved values loaded" line reaches the console; with fl=e a
    // successful load is silent, as the next test expects.
    ASSERT_EQ(Dispatch(std::string("dimnew n=") + names[i] + " t=" + cases[i].type + " s=3"), "0");
    EXPECT_EQ(Read(names[i] + ".2") + "|" + Read(names[i] + ".2>HB"), before[i]) << cases[i].type;
    // Guards the comparison above: had the write been lost, 0 before and 0 after would match as
    // well.
    EXPECT_NE(before[i].substr(0, 2), "0|") << cases[i].type << " was written";
  }
  EXPECT_NE(cap.Text().find("...PERSIST: DIM V10: saved values loaded.\n"), std::string::npos) << cap.Text();
}

TEST_F(PersistTest, ChangedTypeOrSizeIsNotLoaded) {
  struct Case {
    const char* again;  // DIMNEW parameters on the second start
    bool loaded;
  };
  const Case cases[] = {
      {"t=i32 s=4", true},
      {"t=i16 s=4", false},
      {"t=i32 s=5", false},
      {"t=str s=4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.again);
    // The restart comes first so that the writer has let go of the store when its file is removed;
    // the case then starts with nothing saved for K.
    Restart();
    std::filesystem::remove(Store());
    Dispatch("dimnew fl=e n=k t=i32 s=4");
    Dispatch("dimwrite fl=e k.3 77");
    ASSERT_EQ(Dispatch("persist fl=e dim=k"), "0");
    Restart();
    Capture cap;
    Dispatch(std::string("dimnew fl=e n=k ") + c.again);
    if (c.loaded) {
      EXPECT_EQ(Read("k.3"), "77");
      EXPECT_EQ(cap.Text(), "");
    } else {
      EXPECT_NE(Read("k.3"), "77");
      // rfind with position 0 succeeds only if the text begins with this line. What follows
      // "created as " differs from case to case and is left open.
      EXPECT_EQ(cap.Text().rfind("...PERSIST: DIM K not loaded: saved as I32[4], created as ", 0), 0u) << cap.Text();
      // The saved values are not overwritten by the new DIM's values...
      PersistSaveNow();
      // The save above ran while the mismatched K existed. Creating K in its first shape again
      // must still give 77, so a refused load also keeps that DIM from being written over the
      // saved one.
      Restart();
      Dispatch("dimnew fl=e n=k t=i32 s=4");
      EXPECT_EQ(Read("k.3"), "77");
    }
  }
}

TEST_F(PersistTest, OffDeletesTheSavedValues) {
  Dispatch("dimnew fl=e n=k t=i32 s=4");
  Dispatch("dimwrite fl=e k.0 5");
  Dispatch("persist fl=e dim=k");
  Capture cap;
  EXPECT_EQ(Dispatch("persist dim=k off"), "0");
  EXPECT_EQ(cap.Text(), "...PERSIST: DIM K is no longer persistent; its saved values are deleted.\n");
  Restart();
  Dispatch("dimnew fl=e n=k t=i32 s=4");
  EXPECT_EQ(Read("k.0"), "0");
  cap.Clear();
  // The empty list shows that the mark is gone too, not just the values.
  Dispatch("persist list");
  EXPECT_NE(cap.Text().find("  (none)\n"), std::string::npos) << cap.Text();
}

TEST_F(PersistTest, NothingChangedNothingWritten) {
  for (int i = 0; i < 10; ++i) Dispatch("dimnew fl=e n=d" + std::to_string(i) + " t=r64 s=100");
  Dispatch("persist fl=e dim=d0,d1,d2,d3,d4,d5,d6,d7,d8,d9");
  PersistSaveNow();
  // The snapshot follows a first save, so anything still pending is already in it. The time stamp
  // is compared as well because rewriting identical bytes would leave the contents equal.
  std::string db = FileBytes(Store()), wal = FileBytes(Store() + "-wal");
  auto mtime = std::filesystem::last_write_time(Store() + "-wal");
  for (int i = 0; i < 5; ++i) PersistSaveNow();
  EXPECT_EQ(FileBytes(Store()), db);
  EXPECT_EQ(FileBytes(Store() + "-wal"), wal);
  EXPECT_EQ(std::filesystem::last_write_time(Store() + "-wal"), mtime);
  // The counter-check: one changed element among 1000 must reach the write-ahead log, so the
  // silence above is not a writer that has stopped.
  Dispatch("dimwrite fl=e d7.99 1.5");
  PersistSaveNow();
  EXPECT_NE(FileBytes(Store() + "-wal"), wal);
}

TEST_F(PersistTest, HistoryOneRowPerCycleAndPrunedByTheClock) {
  UseFakeClock();  // the writer is stopped: no thread reads the clock now
  Dispatch("dimnew fl=e n=h t=i32 s=3");
  ASSERT_EQ(Dispatch("persist fl=e history=h.1 keep=2"), "0");  // records the value 0
  // Three writes between two saves leave one row holding the last value, 3; the values 1 and 2
  // never show up in the export.
  for (int v : {1, 2, 3}) Dispatch("dimwrite fl=e h.1 " + std::to_string(v));
  Dispatch("dimwrite fl=e h.2 9");  // not recorded
  clock.now = clock.now + 1.0 / 86400;
  PersistSaveNow();                 // one row: the value at this cycle
  clock.now = clock.now + 1.0;      // a day later
  Dispatch("dimwrite fl=e h.1 4");
  PersistSaveNow();
  auto rows = [&] {
    Dispatch("persist fl=e export=h.1 file=" + dir.path() + "/h.csv");
    return FileBytes(dir.path() + "/h.csv");
  };
  EXPECT_EQ(rows(),
            "time_utc,H.1\r\n"
            "2025.12.09.00.00.00.000,0\r\n"
            "2025.12.09.00.00.01.000,3\r\n"
            "2025.12.10.00.00.01.000,4\r\n");
  // Now is 46002.5 plus one second, so the limit of keep=2 is 46000.5 plus one second. The rows at
  // 46000 and one second later fall below it; the row with value 4 is 1.5 days old and stays.
  clock.now = clock.now + 1.5;  // the first rows are now older than 2 days; pruning is due
  PersistSaveNow();
  EXPECT_EQ(rows(), "time_utc,H.1\r\n2025.12.10.00.00.01.000,4\r\n");
}

TEST_F(PersistTest, ExportQuotesTextsAndLimitsTheRange) {
  UseFakeClock();
  Dispatch("dimnew fl=e n=s t=str s=2");
  Dispatch("persist fl=e history=s.0");
  for (const char* v : {"plain", "with, comma", "say \"hi\""}) {
    Dispatch(std::string("dimwrite fl=e s.0 ") + v);
    clock.now = clock.now + 1.0 / 86400;
    PersistSaveNow();
  }
  std::string file = dir.path() + "/s.csv";
  Capture cap;
  // Rows lying exactly on from= and to= are included. The start at one second leaves out what was
  // recorded when the history was switched on. Texts with a comma or a quote are put in quotes
  // with inner quotes doubled; plain stays bare.
  EXPECT_EQ(Dispatch("persist export=s.0 file=" + file + " from=2025.12.09.00.00.01.000 to=2025.12.09.00.00.03.000"), "0");
  EXPECT_EQ(cap.Text(), "...PERSIST: 3 rows of S.0 written to " + file + ".\n");
  EXPECT_EQ(FileBytes(file),
            "time_utc,S.0\r\n"
            "2025.12.09.00.00.01.000,plain\r\n"
            "2025.12.09.00.00.02.000,\"with, comma\"\r\n"
            "2025.12.09.00.00.03.000,\"say \"\"hi\"\"\"\r\n");
}

TEST_F(PersistTest, ParameterErrorsAndHelp) {
  Capture cap;
  EXPECT_EQ(Dispatch("persist fl=e bogus"), "1");
  EXPECT_EQ(Dispatch("persist fl=e every=0"), "1");
  // No DIM x exists, yet the result is 1 and not 2: bad parameters are found before the DIM is
  // looked up.
  EXPECT_EQ(Dispatch("persist fl=e history=x.1 keep=abc"), "1");
  EXPECT_EQ(Dispatch("persist fl=e export=x.1"), "1");  // no FILE=
  EXPECT_EQ(Dispatch("persist fl=e dim=nosuch"), "2");
  EXPECT_EQ(Dispatch("persist help"), "0");
  EXPECT_NE(cap.Text().find("Help: PERSIST\n-------------\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Store())) << "parameter errors create no store";
}

TEST_F(PersistTest, DiskFullIsReportedOnceAndWritingResumes) {
  Tmpfs fs("size=1m");
  if (fs.path().empty()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  SetPersistDir(fs.path());
  Dispatch("dimnew fl=e n=f t=str s=500");
  // The store has to be opened and K's counterpart F marked before the filler takes the space, so
  // that the failure hits a running writer.
  ASSERT_EQ(Dispatch("persist fl=e dim=f"), "0");
  // Fill the rest of the file system.
  {
    std::ofstream filler(fs.path() + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  std::string big(200, 'x');
  for (int round = 0; round < 3; ++round) {
    // The round number at the end changes all 500 texts each time, about 100 KB, so each of the
    // three saves has something to write and meets the full disk.
    for (int i = 0; i < 500; ++i) Dispatch("dimwrite fl=e f." + std::to_string(i) + " " + big + std::to_string(round));
    PersistSaveNow();
  }
  std::string shown = Shown();
  EXPECT_NE(shown.find("...PERSIST: store " + fs.path() + "/zolma.state.db not written (database or disk is full)"),
            std::string::npos) << shown;
  EXPECT_EQ(shown.find("not written", shown.find("not written") + 1), std::string::npos) << "reported once: " << shown;
  std::filesystem::remove(fs.path() + "/filler");
  Dispatch("dimwrite fl=e f.0 last");
  PersistSaveNow();
  EXPECT_NE(Shown().find("written again."), std::string::npos);
  Restart();
  Dispatch("dimnew fl=e n=f t=str s=500");
  // Since the space came back only f.0 was written anew. That f.499 holds the text of round 2
  // shows that changes from failed saves stay pending until one succeeds.
  EXPECT_EQ(Read("f.0"), "last");
  EXPECT_EQ(Read("f.499"), big + "2");
}

TEST_F(PersistTest, ReadOnlyDirectoryIsReportedAndTheProgramGoesOn) {
  Tmpfs fs("size=4m");
  if (fs.path().empty()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  ASSERT_TRUE(fs.Remount(true));
  SetPersistDir(fs.path());
  Dispatch("dimnew fl=e n=r t=i32 s=4");
  Capture cap;
  // This first failure is reported by the command itself, on the console and with result 2. The
  // DIM stays marked all the same, which the save after the remount depends on.
  EXPECT_EQ(Dispatch("persist dim=r"), "2");
  EXPECT_NE(cap.Text().find("...PERSIST: store " + fs.path() + "/zolma.state.db not opened ("), std::string::npos)
      << cap.Text();
  Dispatch("dimwrite fl=e r.1 11");
  PersistSaveNow();
  EXPECT_EQ(Shown(), "") << "the same failure is not repeated every cycle";
  ASSERT_TRUE(fs.Remount(false));
  PersistSaveNow();  // the marks and values kept in memory are written now
  EXPECT_NE(Shown().find("written again."), std::string::npos);
  Restart();
  Dispatch("dimnew fl=e n=r t=i32 s=4");
  EXPECT_EQ(Read("r.1"), "11");
}
