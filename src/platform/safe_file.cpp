/*
 * Creates, replaces, appends to, reads and cleans up files with plain POSIX calls. Creating and
 * replacing share one path: WriteTemporary makes a flushed sibling file, link() or rename() puts
 * it under its final name, and SyncDir then flushes the directory. Appending and the two content
 * readers open the target itself with O_NOFOLLOW and O_NONBLOCK and check its type on the open
 * descriptor. Apart from the cached umask, calls share no state.
 */
#include "platform/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

const char* const kOpenStage = "open: ";
const char* const kWriteStage = "write: ";

namespace {
std::string ErrText(int e) { return std::strerror(e); }

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read without changing it (umask() would, for every
// thread at once).
mode_t CurrentUmask() {
  // Read once and kept, so a later umask change is not noticed. The field is octal: 0022 turns
  // 0666 into 0644. Without a readable Umask line, 022 is assumed.
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// write() may take only part of the data, so the rest is offered again until nothing is left; an
// interrupted call is simply repeated. `e` is set only when false is returned.
bool WriteAllFd(int fd, std::string_view data, int& e) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      e = errno;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A new temporary beside `path` holding `content`, flushed to disk. Empty
// name on failure (nothing left behind).
std::string WriteTemporary(const std::string& path, std::string_view content, mode_t mode, std::string& err) {
  // The same directory keeps link() and rename() within one file system, which both need. For
  // "/var/log/a" the template is "/var/log/.a.XXXXXX", the pattern RemoveStaleTemporaries looks
  // for.
  std::string tmpl = DirOf(path) + "/." + BaseOf(path) + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    err = kOpenStage + ErrText(errno);
    return "";
  }
  int e = 0;
  // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly; fchmod ignores
  // the umask, which is why callers subtract it. Each later step runs only if the ones before it
  // succeeded, and `e` keeps the first error.
  bool ok = ::fchmod(fd, mode) == 0 || (e = errno, false);
  ok = ok && WriteAllFd(fd, content, e);
  ok = ok && (::fsync(fd) == 0 || (e = errno, false));
  if (::close(fd) != 0 && ok) {
    e = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    err = kWriteStage + ErrText(e);
    return "";
  }
  return tmpl;
}

// Makes the new directory entry itself durable, as fsync on the file need not cover its name. Best
// effort: a failure is not reported, since the file is already in place.
void SyncDir(const std::string& path) {
  int dfd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
}  // namespace

bool CreateFileExclusive(const std::string& path, std::string_view content, std::string& err) {
  struct stat st;
  // Only a shortcut that spares the temporary; link() below decides if something appears after
  // this check.
  if (::lstat(path.c_str(), &st) == 0) {
    err = ErrText(EEXIST);
    return false;
  }
  std::string tmp = WriteTemporary(path, content, 0666 & ~CurrentUmask(), err);
  if (tmp.empty()) return false;
  // link() never replaces: whatever appeared at `path` meanwhile wins.
  bool ok = ::link(tmp.c_str(), path.c_str()) == 0;
  if (!ok) err = ErrText(errno);
  ::unlink(tmp.c_str());
  if (ok) SyncDir(path);
  return ok;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& err) {
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // A link or anything but a regular file at `path` is refused, as
    // appending refuses it: the rename would replace what a user put there.
    if (!S_ISREG(st.st_mode)) {
      err = kOpenStage + std::string("not a regular file");
      return false;
    }
    mode = st.st_mode & 07777;
  }
  std::string tmp = WriteTemporary(path, content, mode, err);
  if (tmp.empty()) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = kWriteStage + ErrText(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  SyncDir(path);
  return true;
}

bool AppendToFile(const std::string& path, std::string_view content, std::string& err) {
  // Never through a planted link, never blocking on a FIFO, never taking a
  // terminal as the controlling one.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd < 0) {
    err = kOpenStage + (errno == ELOOP ? std::string("not a regular file") : ErrText(errno));
    return false;
  }
  struct stat st;
  // Checked on the descriptor, so the answer holds for the very file being written even if the
  // path is renamed. st_size is also the length to cut back to on failure.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = kOpenStage + std::string("not a regular file");
    ::close(fd);
    return false;
  }
  int e = 0;
  bool ok = WriteAllFd(fd, content, e);
  ok = ok && (::fdatasync(fd) == 0 || (e = errno, false));
  if (!ok) {
    // Part of the text may be in: take it out again, so a retry neither
    // duplicates nor tears an entry.
    if (::ftruncate(fd, st.st_size) != 0) e = e ? e : errno;
    err = kWriteStage + ErrText(e);
  }
  ::close(fd);
  return ok;
}

int RemoveStaleTemporaries(const std::string& path) {
  std::string prefix = "." + BaseOf(path) + ".";
  DIR* d = ::opendir(DirOf(path).c_str());
  if (!d) return 0;
  int removed = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // For "log" the prefix is ".log." and a match has 11 characters: ".log.aB3xY9" passes,
    // ".log.old" does not.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    // mkstemp's six characters are letters and digits.
    bool random = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) random = random && std::isalnum(static_cast<unsigned char>(name[i]));
    if (!random) continue;
    std::string full = DirOf(path) + "/" + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

long long RegularFileSize(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool ReadFileTail(const std::string& path, size_t maxBytes, std::string& out, std::string& err) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    err = errno == ELOOP ? std::string("not a regular file") : ErrText(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "not a regular file";
    ::close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  size_t want = size < maxBytes ? size : maxBytes;
  out.resize(want);
  size_t got = 0;
  while (got < want) {
    // The offset counts from the size fstat gave: with 1000 bytes and maxBytes 300, reading starts
    // at 700 and after 100 bytes continues at 800. A file that shrinks meanwhile ends early and
    // gives "read error", with the bytes got so far left in `out`.
    ssize_t n = ::pread(fd, &out[got], want - got, static_cast<off_t>(size - want + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bool ok = got == want;
  if (!ok) err = "read error";
  ::close(fd);
  out.resize(got);
  return ok;
}

FileTake ReadRegularFile(const std::string& path, size_t maxBytes, std::string& data, long long& size,
                         std::string& err) {
  data.clear();
  size = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return FileTake::missing;
    if (e == ELOOP) {
      err = "not a regular file";
      return FileTake::notRegular;
    }
    err = ErrText(e);
    return FileTake::error;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = ErrText(errno);
    ::close(fd);
    return FileTake::error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    err = "not a regular file";
    return FileTake::notRegular;
  }
  // On ok this stays the size seen at opening, which may differ from data.size() if the file
  // changed during the read.
  size = static_cast<long long>(st.st_size);
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return FileTake::tooBig;
  }
  // One byte more than the file holds, so growth while reading is seen;
  // never more than the cap plus one.
  size_t limit = maxBytes + 1;
  size_t cap = static_cast<size_t>(st.st_size) + 1;
  // With maxBytes 100, a 10-byte file gets an 11-byte buffer: 10 bytes arrive, then read returns
  // 0. A 100-byte file gets 101, and filling that last byte proves it outgrew the cap.
  data.resize(cap < limit ? cap : limit);
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (data.size() >= limit) break;
      data.resize(data.size() + 65536 < limit ? data.size() + 65536 : limit);
    }
    ssize_t n = ::read(fd, &data[got], data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = ErrText(errno);
      ::close(fd);
      data.clear();
      return FileTake::error;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  if (got > maxBytes) {
    size = static_cast<long long>(got);
    data.clear();
    return FileTake::tooBig;
  }
  return FileTake::ok;
}
