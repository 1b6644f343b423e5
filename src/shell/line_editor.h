// The line editor: one line with a visible window narrower than the line,
// insert/overwrite, and a history of earlier lines. The editing logic is
// separate from the terminal so that it can be driven key by key.
#pragma once
#include <string>
#include <vector>

#include "platform/terminal.h"

class LineEditor {
 public:
  // `width` is the visible window; `history` is most recent first.
  LineEditor(int width, std::vector<std::string> history);

  // Applies one key. Returns true when the key was Enter.
  bool Apply(const Key& key);
  // The compacted line.
  std::string Finish() const;

  // What the window shows and where the cursor stands (1-based column).
  std::string Visible() const;
  int CursorColumn() const { return cursor_ - windowStart_ + 2; }

  const std::string& line() const { return line_; }
  int cursor() const { return cursor_; }
  int windowStart() const { return windowStart_; }
  bool insertMode() const { return insert_; }
  int historyIndex() const { return histIndex_; }

 private:
  void FollowRight();
  void ShowHistoryEntry();

  int width_;
  std::vector<std::string> history_;
  std::string line_;
  int cursor_ = 0;       // characters before the cursor
  int windowStart_ = 1;  // 1-based index of the first visible character
  bool insert_ = true;
  int histIndex_ = 0;
  std::string savedLine_;
  int savedCursor_ = 0;
  int savedWindow_ = 1;
};

// Stores a finished line as entry 0 of `history` (most recent first): not
// when empty or equal to entry 0; the oldest entry goes when `maxHistory`
// entries are already held.
void AddToHistory(std::vector<std::string>& history, const std::string& line, int maxHistory);

// Reads one line at the terminal with the editor (raw mode must be on).
// `history` is a copy of the history at the start of the line.
std::string ReadLine(int width, std::vector<std::string> history);
// Reads one line without showing it (raw mode must be on).
std::string ReadSecretLine();
