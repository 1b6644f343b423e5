/*
 * Reads and writes whole text files and turns list sources into the plain lines that commands work
 * on. LoadList ties the parts together: it takes text from ReadTextFile or from Base64 data, cuts
 * it with SplitLineBreaks, joins continued lines and keeps those with a known marker. Its output
 * lines end in "\n\r", which SplitLineBreaks counts as one break, so a caller can cut the result
 * again with the same function. The functions share no state. File failures come back as ok =
 * false with a message, which LoadList reduces to an empty string.
 */
#include "interp/lists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/text.h"
#include "payload/base64.h"

namespace {
// Builds the message from the code, which is also the index into kTail and so must lie in 0..3.
// Code 1 with path a.txt gives: Err.1: file "a.txt" not found.
std::string FileMessage(int code, const std::string& path) {
  static const char* const kTail[] = {"", " not found.", " read error.", " I/O error."};
  return "Err." + std::to_string(code) + ": file \"" + path + "\"" + kTail[code];
}
}  // namespace

TextFileResult ReadTextFile(const std::string& path) {
  TextFileResult r;
  struct stat st;
  // A directory is reported as not found. It has to be caught here because fopen can succeed on a
  // directory in read mode, and the failure would then show up later as a read error.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    r.text = FileMessage(1, path);
    return r;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.text = FileMessage(3, path);
    return r;
  }
  std::string raw;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, so ferror tells them apart. It
  // must be asked before fclose, after which the stream may not be used.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    r.text = FileMessage(2, path);
    return r;
  }
  // Lines as a text reader sees them: "\r\n", "\r" or "\n" end a line.
  std::string out;
  // A line break adds at most one "\n" for the one or two characters it replaces, and an
  // unfinished last line adds one more, so size + 1 is enough without growing.
  out.reserve(raw.size() + 1);
  size_t i = 0;
  size_t start = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '\n' || c == '\r') {
      out.append(raw, start, i - start);
      out += '\n';
      // Skips the "\n" of a "\r\n" pair so that it counts as one break: "a\r\nb" becomes "a\nb\n".
      // The reverse order "\n\r" counts as two breaks here, unlike in SplitLineBreaks.
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // True only when the file does not end in a line break; the last line then gets its "\n" here.
  // An empty file skips this and returns ok with empty text.
  if (start < raw.size()) {
    out.append(raw, start, raw.size() - start);
    out += '\n';
  }
  r.ok = true;
  r.text = std::move(out);
  return r;
}

TextFileResult WriteTextFile(const std::string& path, std::string_view text) {
  TextFileResult r;
  // Opening with "wb" cuts an existing file to zero length at once, so its former contents are
  // gone even if the write then fails.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    r.text = FileMessage(3, path);
    return r;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF;
  // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
  // The call stands on the left of && so that the file is closed even when ok is already false.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    r.text = "Err.2: file \"" + path + "\" write error.";
    return r;
  }
  r.ok = true;
  return r;
}

// Takes a pair of different break characters as one break and two equal ones as two: "a\n\rb"
// gives "a", "b", while "a\n\nb" gives "a", "", "b". The rest after the last break is added even
// when empty, so the result has at least one element and text ending in a break yields an empty
// last one.
std::vector<std::string> SplitLineBreaks(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      if (i + 1 < text.size() && ((c == '\n' && text[i + 1] == '\r') || (c == '\r' && text[i + 1] == '\n'))) ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

std::string CurrentDirJoin(std::string_view name) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // The error_code form of current_path does not throw; if the directory cannot be determined, the
  // bare name is shown. An absolute name replaces the directory in the join below.
  if (ec) return std::string(name);
  return (cwd / std::filesystem::path(std::string(name))).string();
}

// With a header, a source that loads but has no usable lines still returns the header line, so the
// caller can tell it from a failure. Without a header both cases give an empty string.
std::string LoadList(std::string_view source, bool withHeader) {
  std::string text;
  std::string header;
  if (StartsWithNoCase(source, "FILE=")) {
    std::string path(source.substr(5));
    TextFileResult f = ReadTextFile(path);
    if (!f.ok) return "";
    text = std::move(f.text);
    header = CurrentDirJoin(path);
  } else if (StartsWithNoCase(source, "RAM=")) {
    text = Base64DecodeLenient(source.substr(4));
    if (text.empty()) return "";
    header = "RAM";
  } else {
    return "";
  }
  std::vector<std::string> lines = SplitLineBreaks(CompactSpaces(text));
  std::string out;
  if (withHeader) out = header + "\n\r";
  std::string carry;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = carry + CompactSpaces(lines[i]);
    carry.clear();
    // A trailing ">" continues the line: it is removed and the next line is attached with nothing
    // in between, so "abc>" and "def" become "abcdef". On the last line there is nothing to
    // attach, and the ">" stays.
    if (line.size() >= 2 && line.back() == '>' && i + 1 < lines.size()) {
      line.pop_back();
      carry = std::move(line);
      continue;
    }
    // A line needs its three marker characters and at least two more. Text that itself starts with
    // ">" is dropped, since a leading ">" in the output marks a result line and an entry would be
    // mistaken for one.
    if (line.size() < 5 || line[3] == '>') continue;
    // A ">>>" line keeps one ">" as its mark and a backslash line loses its marker, so ">>>ok"
    // becomes ">ok". Lines with neither marker are left out, which lets a list file carry free
    // text.
    if (line.compare(0, 3, ">>>") == 0) {
      out += '>';
      out.append(line, 3, std::string::npos);
      out += "\n\r";
    } else if (line.compare(0, 3, "\\\\\\") == 0) {
      out.append(line, 3, std::string::npos);
      out += "\n\r";
    }
  }
  return out;
}
