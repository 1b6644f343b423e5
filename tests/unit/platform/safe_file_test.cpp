// Files against a hostile local user and a failing disk: planted links,
// FIFOs and devices at a mailbox path, a size limit in the middle of a write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/safe_file.h"
#include "test_support/temp_dir.h"

namespace {
// A file that cannot be opened also reads as "", so an empty result does not prove that the file
// exists.
std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Counts directory entries of whatever type, including dangling links and FIFOs, which is how the
// tests notice a temporary left behind.
size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

// Applies a file-size limit to this process while alive (SIGXFSZ ignored,
// as the program does).
class FileSizeLimit {
 public:
  // Lowers just the soft limit, so the destructor can raise it again without privileges. With
  // SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process. The
  // limit covers the whole process, so keep the object in a block around the call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  struct rlimit saved_;
  sighandler_t old_;
};
}  // namespace

TEST(CreateFileExclusive, WritesWholeFilesAndNeverThroughWhatIsThere) {
  TempDir d;
  std::string box = d.path() + "/box";
  std::string err;
  ASSERT_TRUE(CreateFileExclusive(box, "put V.0 1\n", err)) << err;
  EXPECT_EQ(Slurp(box), "put V.0 1\n");
  EXPECT_EQ(EntriesIn(d.path()), 1u);  // no temporary left
  // The usual permissions, not the temporary's 0600: a reader of another user can take it.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so the first call clears it and this one puts it
  // back.
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(box.c_str(), &st), 0);
  // With a mask of 022, for example, the mode must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_FALSE(CreateFileExclusive(box, "second\n", err));  // the reader has not taken the first
  EXPECT_EQ(Slurp(box), "put V.0 1\n");

  // A planted symlink to a file of someone else's, or a dangling one.
  std::string victim = d.Write("victim", "precious\n");
  std::string link1 = d.path() + "/l1", link2 = d.path() + "/l2";
  ASSERT_EQ(symlink(victim.c_str(), link1.c_str()), 0);
  ASSERT_EQ(symlink((d.path() + "/nowhere").c_str(), link2.c_str()), 0);
  // A FIFO nobody reads: the writer must not block on it.
  std::string fifo = d.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto t0 = std::chrono::steady_clock::now();
  // Each name is already taken, so exclusive creation must refuse it without following the link or
  // opening the FIFO.
  for (const std::string& p : {link1, link2, fifo}) EXPECT_FALSE(CreateFileExclusive(p, "owned\n", err)) << p;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(d.path() + "/nowhere"));
  // box, victim, l1, l2 and fifo: the refused calls added nothing.
  EXPECT_EQ(EntriesIn(d.path()), 5u);

  EXPECT_FALSE(CreateFileExclusive(d.path() + "/no/dir/box", "x", err));
}

TEST(CreateFileExclusive, FileSizeLimitIsAnErrorAndLeavesNothing) {
  TempDir d;
  std::string box = d.path() + "/box";
  std::string err;
  {
    FileSizeLimit limit(1000);
    // 5000 bytes against a limit of 1000 make the write fail partway, after a file has been
    // started; the empty directory below shows that this partial file was removed.
    EXPECT_FALSE(CreateFileExclusive(box, std::string(5000, 'x'), err));
  }
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(EntriesIn(d.path()), 0u);
}

TEST(ReadRegularFile, TakesRegularFilesOnlyAndCapsTheSize) {
  TempDir d;
  std::string ok = d.Write("ok", "line 1\nline 2\n");
  std::string big = d.Write("big", std::string(2000, 'x'));
  std::string fifo = d.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = d.path() + "/link";
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  std::string dev = d.path() + "/zero";
  bool haveDev = mknod(dev.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;  // needs root
  // The size is reported even for a file that is refused as too big: 2000 against the cap of 1000.
  // Other refusals report 0. The "exact" file of 1000 bytes is still accepted, so the cap is
  // inclusive.
  struct Case {
    std::string path;
    FileTake want;
    long long size;
  } cases[] = {
      {ok, FileTake::ok, 14},
      {big, FileTake::tooBig, 2000},
      {d.Write("exact", std::string(1000, 'y')), FileTake::ok, 1000},
      {d.path() + "/missing", FileTake::missing, 0},
      {fifo, FileTake::notRegular, 0},
      {link, FileTake::notRegular, 0},
      {d.path(), FileTake::notRegular, 0},
      {"/dev/zero", FileTake::notRegular, 0},
  };
  auto t0 = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    std::string data, err;
    // No case expects -1, so a call that leaves size untouched is noticed.
    long long size = -1;
    EXPECT_EQ(ReadRegularFile(c.path, 1000, data, size, err), c.want) << c.path;
    EXPECT_EQ(size, c.size) << c.path;
    if (c.want == FileTake::ok) EXPECT_EQ(data, Slurp(c.path));
    if (c.want != FileTake::ok) EXPECT_EQ(data, "");
  }
  // Kept out of the table because without the node the path would count as missing, not as
  // notRegular.
  if (haveDev) {
    std::string data, err;
    long long size;
    EXPECT_EQ(ReadRegularFile(dev, 1000, data, size, err), FileTake::notRegular);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(AppendToFile, AFailedAppendIsCutBack) {
  TempDir d;
  std::string log = d.Write("log", "old entry\n");
  std::string err;
  ASSERT_TRUE(AppendToFile(log, "new entry\n", err)) << err;
  EXPECT_EQ(Slurp(log), "old entry\nnew entry\n");
  {
    FileSizeLimit limit(100);
    // The log holds 20 bytes, so 80 of the 500 still fit below the limit. Those 80 may reach the
    // file before the error and must be cut off again.
    EXPECT_FALSE(AppendToFile(log, std::string(500, 'z'), err));
  }
  // The error text begins with the stage that failed, which lets a caller tell a failed write from
  // a failed open.
  EXPECT_EQ(err.rfind(kWriteStage, 0), 0u) << err;
  EXPECT_EQ(Slurp(log), "old entry\nnew entry\n");  // no torn entry
  EXPECT_FALSE(AppendToFile(d.path() + "/no/dir/log", "x", err));
  EXPECT_EQ(err.rfind(kOpenStage, 0), 0u) << err;
}

TEST(ReplaceFileAtomically, KeepsTheOldFileOnFailureAndItsMode) {
  TempDir d;
  std::string f = d.Write("f", "old\n");
  // 0640 differs from a temporary's 0600 and from the 0644 that a mask of 022 gives, so the last
  // check shows that the mode was carried over.
  chmod(f.c_str(), 0640);
  std::string err;
  {
    FileSizeLimit limit(100);
    EXPECT_FALSE(ReplaceFileAtomically(f, std::string(500, 'n'), err));
  }
  EXPECT_EQ(Slurp(f), "old\n");
  // A single entry means the failed replacement also removed its temporary.
  EXPECT_EQ(EntriesIn(d.path()), 1u);
  ASSERT_TRUE(ReplaceFileAtomically(f, "new\n", err)) << err;
  EXPECT_EQ(Slurp(f), "new\n");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}
