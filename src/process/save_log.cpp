// SaveLog: appending the collected RX/TX log entries of a DIM to its file.
#include "interp/lists.h"
#include "process/main_proc.h"

std::string SaveLog(const std::string& path, const std::string& text, int32_t maxSizeKB) {
  std::string all;
  TextFileResult old = ReadTextFile(path);
  if (old.ok) all = std::move(old.text);
  all += text;
  if (maxSizeKB > 0) {
    size_t max = static_cast<size_t>(maxSizeKB) * 1024u;
    if (all.size() > max) all.erase(0, all.size() - max);
  }
  TextFileResult w = WriteTextFile(path, all);
  if (!w.ok) return "\"" + path + "\" error: " + w.text;
  return "";
}
