// SaveLog: appending the collected RX/TX log entries of a DIM to its file.
//
// The file on disk is never rewritten in place: while it stays under its
// size limit the entries are appended (a failed append is cut back, so a
// retry neither duplicates nor tears an entry); when the limit cuts its
// front, the kept tail and the new entries go to a new file that replaces
// the old one in one rename after being flushed. A kill, a full disk or a
// file-size limit at any moment leaves the old log whole.
#include <set>

#include "platform/safe_file.h"
#include "process/main_proc.h"

namespace {
// The text-file error messages every file command prints.
std::string Failure(const std::string& path, const std::string& err) {
  bool opening = err.rfind(kOpenStage, 0) == 0;
  return "\"" + path + "\" error: Err." + (opening ? "3" : "2") + ": file \"" + path + "\"" +
         (opening ? " I/O error." : " write error.");
}
}  // namespace

std::string SaveLog(const std::string& path, const std::string& text, int32_t maxSizeKB) {
  size_t max = maxSizeKB > 0 ? static_cast<size_t>(maxSizeKB) * 1024u : 0;
  long long oldSize = RegularFileSize(path);
  size_t old = oldSize > 0 ? static_cast<size_t>(oldSize) : 0;
  std::string err;
  // A kill in the middle of a trimming save (of this run or an earlier one)
  // left its temporary beside the log; only the executor writes log files,
  // so none of them is in use now. Looked for at a path's first save and
  // before each trimming save.
  static std::set<std::string> cleaned;  // executor thread only
  bool trims = max > 0 && old + text.size() > max;
  if (trims || cleaned.insert(path).second) RemoveStaleTemporaries(path);
  if (max == 0 || old + text.size() <= max) {
    std::string entry;
    entry.reserve(text.size() + 1);
    entry.append(text).push_back('\n');
    if (AppendToFile(path, entry, err)) return "";
    return Failure(path, err);
  }
  // The file keeps only its last `max` characters, followed by one line end.
  std::string all;
  if (text.size() < max && !ReadFileTail(path, max - text.size(), all, err)) {
    return "\"" + path + "\" error: Err.2: file \"" + path + "\" read error.";
  }
  if (text.size() >= max) {
    all.assign(text, text.size() - max, max);
  } else {
    all += text;
  }
  all.push_back('\n');
  if (ReplaceFileAtomically(path, all, err)) return "";
  return Failure(path, err);
}
