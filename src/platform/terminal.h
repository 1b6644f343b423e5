// The console: raw keyboard input with decoded special keys when standard
// input is a terminal, plain line input otherwise.
#pragma once
#include <string>

enum class KeyCode {
  none,
  character,  // a printable or control character in Key::ch
  enter,
  insert,
  up,
  down,
  left,
  right,
  home,
  end,
  del,
  backspace,
  escape,
  altLetter,  // Alt + the letter in Key::ch (upper case)
  other,      // an extended key with no meaning here
};

struct Key {
  KeyCode code = KeyCode::none;
  char ch = 0;
};

// Console thread. Only the console thread reads the keyboard: a read asked
// on any other thread (the executor, an RX or TX process, a helper thread)
// gets nothing at once, so a command that arrived from outside can never
// wait for an answer nor swallow the operator's next line.
// ConsoleClaimThread makes the calling thread the console thread (start-up).
void ConsoleClaimThread();
// Marks the calling thread as a background thread; every thread the program
// starts calls it first (needed where no console thread was claimed, as in
// the unit tests).
void MarkBackgroundThread();
// True on the console thread (or, before a claim, on any unmarked thread).
bool OnConsoleThread();

// True when standard input is a terminal (the line editor is used).
bool ConsoleIsTerminal();

// Puts the terminal into raw mode (no echo, no line buffering) and arranges
// for it to be restored on every way out (normal exit, fatal signals).
void ConsoleEnterRaw();
// Puts back the mode found at start; safe to call repeatedly.
void ConsoleRestore();

// True when a key (terminal) or input (pipe) is waiting; never blocks.
bool ConsoleKeyWaiting();
// Reads one key, waiting for it (terminal only). At end of input returns
// KeyCode::none.
Key ConsoleReadKey();

// Reads one plain line (no editor). With a terminal it restores line mode
// with echo for the read. False at end of input. A line longer than
// kMaxPlainLine is not kept: its bytes are dropped as they arrive, and when
// it ends the call returns true with an empty `line` and `tooLong` set.
constexpr size_t kMaxPlainLine = size_t{1} << 20;  // the program's text limit
bool ConsoleReadPlainLine(std::string& line, bool* tooLong = nullptr);
// True once standard input has reached its end (pipe or closed terminal).
bool ConsoleAtEnd();

// Decodes a key from the bytes of one key press; used by the reader and by tests.
// Returns the number of bytes consumed (0 when `n` is 0).
size_t DecodeKey(const unsigned char* bytes, size_t n, Key& key);

// Moves the cursor to a column (1-based) of the current row.
std::string CursorToColumn(int column);
