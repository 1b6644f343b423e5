// List files (macros, process programs, substitution and symbol tables, ZEB
// configuration files) and the shared text-file functions.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct TextFileResult {
  bool ok = false;
  std::string text;  // the file's lines each followed by "\n", or the error message
};

// Reads a text file. Errors: code 1 "not found", 2 "read error", 3 "I/O error".
TextFileResult ReadTextFile(const std::string& path);
// Creates or replaces the file with `text` followed by one line end.
TextFileResult WriteTextFile(const std::string& path, std::string_view text);

// Reads a list from "FILE=path" or "RAM=base64". The result is the header
// (when wanted) and one line per result or entry line, each followed by
// "\n\r"; empty on failure.
std::string LoadList(std::string_view source, bool withHeader);

// Splits at the four line breaks "\n\r", "\r\n", "\r" and "\n".
std::vector<std::string> SplitLineBreaks(std::string_view text);

// The current directory joined with a file name, as the loading messages show it.
std::string CurrentDirJoin(std::string_view name);
