// What a line from outside may do to the console: never end the program,
// never read the keyboard, never steer the terminal, never exhaust memory.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "interp/dispatcher.h"
#include "interp/exit_commands.h"
#include "interp/flags.h"
#include "interp/output.h"
#include "payload/base64.h"
#include "platform/terminal.h"
#include "test_support/capture.h"

namespace {
// Runs `fn` on a thread marked as the program's background threads are.
template <typename Fn>
void OnBackground(Fn fn) {
  std::thread t([&] {
    MarkBackgroundThread();
    fn();
  });
  t.join();
}
}  // namespace

TEST(VisibleControls, ControlCharactersBecomeCaretForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {"\x1b[2J\x1b[H", "^[[2J^[[H"},
      {"a\tb\nc", "a\tb\nc"},  // tab and line feed stay
      {"cr\rdel\x7f", "cr^Mdel^?"},
      {std::string("nul\0x", 5), "nul^@x"},
      {"\xe9t\xe9", "\xe9t\xe9"},  // 8-bit text is not control
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleControls(c.in), c.out) << c.in;
}

TEST(ConsoleThread, BackgroundOutputIsShownVisibly) {
  Capture cap;
  OnBackground([] { OutLine("\x1b[2Jowned"); });
  EXPECT_EQ(cap.Text(), "^[[2Jowned\n");
  cap.Clear();
  OutText("\x1b[2J");  // the console's own screen control stays
  EXPECT_EQ(cap.Text(), "\x1b[2J");
}

TEST(ConsoleThread, ExitAndConfirmationsAreRefusedOffTheConsole) {
  Capture cap;
  std::atomic<int> reads{0};
  SetConfirmReader([&] {
    ++reads;
    return std::string("Y");
  });
  std::string quitMacro = "RAM=" + Base64Encode("m\n\\\\\\quit\n");
  const char* lines[] = {"quit", "exit", "end fl=E", "finish", "if cmp = 1 , 1 then quit"};
  OnBackground([&] {
    for (const char* l : lines) {
      EXPECT_EQ(Dispatch(l), "0") << l;
      RunQuiet(l);
    }
    Dispatch("macro " + quitMacro);
    RunQuiet("macro " + quitMacro);
    // A key read on this thread gets nothing at once.
    EXPECT_EQ(ConsoleReadKey().code, KeyCode::none);
    std::string line;
    EXPECT_FALSE(ConsoleReadPlainLine(line));
    EXPECT_FALSE(ConsoleKeyWaiting());
  });
  EXPECT_EQ(reads.load(), 0);
  EXPECT_FALSE(HasFlag(cvf_finish));
  EXPECT_EQ(cap.Text().find("Exit ?"), std::string::npos) << cap.Text();
  SetConfirmReader(nullptr);
}

TEST(PrintLine, BlanksAreBoundedByTheTextLimit) {
  Capture cap;
  // Output: "a" and the blanks (together at most the 1 MB limit), " b", line end.
  const size_t capped = (1u << 20) + 3;
  struct Case {
    const char* n;
    size_t size;
  } cases[] = {
      {"4", 7},
      {"-4", 7},
      {"2000000000", capped},
      {"-9223372036854775808", capped},
      {"9223372036854775807", capped},
  };
  for (const Case& c : cases) {
    cap.Clear();
    EXPECT_EQ(Dispatch(std::string("printline a S=") + c.n + " b"), "0");
    std::string out = cap.Text();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.size(), c.size) << c.n;
  }
  // Many S= words together stay within the limit too.
  cap.Clear();
  Dispatch("printline fl=e S=1000000 S=1000000 S=1000000 x");
  Dispatch("printline S=1000000 S=1000000 S=1000000 x");
  EXPECT_LE(cap.Text().size(), (1u << 20) + 4u);
}
