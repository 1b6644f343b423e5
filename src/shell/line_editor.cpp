/*
 * Edits a line key by key and reads lines from the console. LineEditor::Apply changes the text,
 * cursor, window and history position together, and Visible cuts out the part to show. ReadLine
 * feeds it keys, redraws after each one and returns the compacted text. ReadSecretLine bypasses
 * the editor and echoes nothing.
 */
#include "shell/line_editor.h"

#include "base/text.h"
#include "interp/output.h"
#include "shell/remote_console.h"
#include "web/web_console.h"

LineEditor::LineEditor(int width, std::vector<std::string> history)
    : width_(width), history_(std::move(history)) {}

// Scrolls one character when the cursor's column, cursor_ - windowStart_ + 2, would pass width_.
// With width 10, window start 1 and cursor 10, 11 > 10 moves the start to 2 and the cursor stands
// in column 10.
void LineEditor::FollowRight() {
  if (cursor_ + 1 > windowStart_ + width_ - 1) ++windowStart_;
}

void LineEditor::ShowHistoryEntry() {
  // histIndex_ counts from 1, as 0 means the line being typed; callers make sure it is at least 1
  // here.
  line_ = history_[static_cast<size_t>(histIndex_ - 1)];
  cursor_ = 0;
  windowStart_ = 1;
}

bool LineEditor::Apply(const Key& key) {
  KeyCode code = key.code;
  // Alt letters become the matching editing key and share its case below; an unlisted letter
  // changes nothing.
  if (code == KeyCode::altLetter) {
    switch (key.ch) {
      case 'I': code = KeyCode::insert; break;
      case 'U': code = KeyCode::up; break;
      case 'D': code = KeyCode::down; break;
      case 'L': code = KeyCode::left; break;
      case 'R': code = KeyCode::right; break;
      case 'H': code = KeyCode::home; break;
      case 'E': code = KeyCode::end; break;
      case 'C': code = KeyCode::del; break;
      case 'B': code = KeyCode::backspace; break;
      default: return false;
    }
  }
  const int len = static_cast<int>(line_.size());
  switch (code) {
    case KeyCode::enter:
      return true;
    case KeyCode::insert:
      insert_ = !insert_;
      break;
    case KeyCode::up:
      if (histIndex_ < static_cast<int>(history_.size())) {
        // Only the step away from the typed line saves it. Changes made to a recalled entry are
        // lost on the next move, since history_ itself is not written.
        if (histIndex_ == 0) {
          savedLine_ = line_;
          savedCursor_ = cursor_;
          savedWindow_ = windowStart_;
        }
        ++histIndex_;
        ShowHistoryEntry();
      }
      break;
    case KeyCode::down:
      if (histIndex_ > 0) --histIndex_;
      if (histIndex_ > 0) {
        ShowHistoryEntry();
      } else {
        line_ = savedLine_;
        cursor_ = savedCursor_;
        windowStart_ = savedWindow_;
      }
      break;
    case KeyCode::left:
      if (cursor_ > 0) {
        --cursor_;
        if (cursor_ + 1 < windowStart_) windowStart_ = cursor_ + 1;
      }
      break;
    case KeyCode::right:
      if (cursor_ < len) ++cursor_;
      FollowRight();
      break;
    case KeyCode::home:
      cursor_ = 0;
      windowStart_ = 1;  // the cursor at 0 is left of any other window
      break;
    case KeyCode::end:
      cursor_ = len;
      windowStart_ = len < width_ ? 1 : len - width_ + 1;
      break;
    case KeyCode::del:
      if (cursor_ < len) line_.erase(static_cast<size_t>(cursor_), 1);
      break;
    case KeyCode::backspace:
      if (cursor_ > 0) {
        line_.erase(static_cast<size_t>(cursor_ - 1), 1);
        --cursor_;
        if (cursor_ + 1 < windowStart_) {
          // Deleting past the left edge jumps back half a window, so text before the cursor shows
          // again. With width 40 and the cursor now at 50, the window starts at 31 and the cursor
          // is in column 21.
          windowStart_ = cursor_ <= width_ / 2 ? 1 : cursor_ + 1 - width_ / 2;
        }
      }
      break;
    case KeyCode::character: {
      unsigned char c = static_cast<unsigned char>(key.ch);
      // Only printable ASCII is taken, so one byte fills one column, as the cursor arithmetic
      // assumes.
      if (c < 32 || c > 126) break;
      if (cursor_ >= len) {
        line_.push_back(key.ch);
      } else if (insert_) {
        line_.insert(static_cast<size_t>(cursor_), 1, key.ch);
      } else {
        line_[static_cast<size_t>(cursor_)] = key.ch;
      }
      ++cursor_;
      FollowRight();
      break;
    }
    default:
      break;
  }
  return false;
}

std::string LineEditor::Visible() const {
  size_t from = static_cast<size_t>(windowStart_ - 1);
  if (from >= line_.size()) return "";
  return line_.substr(from, static_cast<size_t>(width_));
}

std::string LineEditor::Finish() const { return CompactSpaces(line_); }

void AddToHistory(std::vector<std::string>& history, const std::string& line, int maxHistory) {
  if (line.empty() || maxHistory <= 0) return;
  // Only the newest entry is compared, so A, B, A keeps both A's.
  if (!history.empty() && history[0] == line) return;
  while (static_cast<int>(history.size()) >= maxHistory) history.pop_back();
  history.insert(history.begin(), line);
}

std::string ReadLine(int width, std::vector<std::string> history) {
  LineEditor ed(width, std::move(history));
  for (;;) {
    Key k = ConsoleReadKey();
    // What was typed before the end of input is still returned.
    if (k.code == KeyCode::none) break;  // end of input
    bool done = ed.Apply(k);
    // Return to column 1 and erase the row first, or a shorter text would leave old characters
    // behind.
    OutText("\r\x1b[K" + ed.Visible() + CursorToColumn(ed.CursorColumn()));
    if (done) break;
  }
  OutText("\r\n");
  return ed.Finish();
}

std::string ReadSecretLine() {
  if (WebLineActive()) return std::string();  // an API's line: no keyboard to ask
  if (RemoteSessionActive()) return RemoteSessionReadLine(true);
  std::string text;
  for (;;) {
    Key k = ConsoleReadKey();
    if (k.code == KeyCode::none || k.code == KeyCode::enter) break;
    // Escape discards the text so far and reading goes on.
    if (k.code == KeyCode::escape) {
      text.clear();
      continue;
    }
    if (k.code == KeyCode::character) {
      unsigned char c = static_cast<unsigned char>(k.ch);
      if (c >= 32 && c <= 126) text.push_back(k.ch);
    }
  }
  return text;
}
