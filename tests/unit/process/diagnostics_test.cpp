// PROCTEST and REPORT: line selection, the line report with its FOR/EVERY
// times from the executor's clock, the CMP result, commands never run,
// REPORT's name lists, symbols and "DIM ERROR", and PROCTEST beside a running
// executor (the suite runs this under ThreadSanitizer).
#include <cstdio>

#include "proc_fixture.h"
#include "process/diagnostics.h"
#include "test_support/temp_dir.h"

namespace {
class DiagnosticsTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Dispatch("delalldim fl=e");
    ASSERT_EQ(Dispatch("dimnew fl=e n=T t=I32 s=4"), "0");
  }
  void TearDown() override {
    ProcTest::TearDown();
    Dispatch("delalldim fl=e");
  }
  std::shared_ptr<TprocProgram> InstallSample() {
    return Install({"ID=pippo; CMP = T.0 , 1; FOR 2S; putval T.1 T.1 + 1",
                    "1; EVERY 1S; putval T.2 T.2 + 1 | printline done"});
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(DiagnosticsTest, LineSelectionAndPointerErrors) {
  InstallSample();
  struct Case {
    const char* line;
    std::vector<std::string> expect;   // in this order
    std::vector<std::string> absent;
    const char* result;
  } cases[] = {
      {"PLT L0", {"\n...process line pointer out of range 0\n"}, {"PROCESS LINE"}, "0"},
      {"PLT Lx", {"\n...wrong process line pointer \"x\"\n"}, {"PROCESS LINE"}, "0"},
      {"PLT L3", {"...process line pointer out of range 3\n"}, {"PROCESS LINE"}, "0"},
      // Lines first in the order given, then the identifiers' lines.
      {"PLT L50,31 Ipippo MR",
       {"out of range 50\n", "out of range 31\n", "PROCESS LINE 1 (ID:pippo)"},
       {"PROCESS LINE 2"},
       "0"},
      {"TPL LINE=2 MODE=E", {"PROCESS LINE 2 [ENABLED -"}, {"PROCESS LINE 1"}, "0"},
      {"PROCTEST ID=nobody", {}, {"PROCESS LINE", "pointer"}, "0"},
      {"PLT I,pippo", {"PROCESS LINE 1 (ID:pippo)"}, {"out of range"}, "0"},
      // A bad parameter skips the whole report.
      {"PLT L1 XYZ", {"PLT err.1: parameter \"XYZ\" not valid.\n"}, {"PROCESS LINE"}, "1"},
      // HELP ends the scan: the later bad word is not examined.
      {"PLT HELP XYZ", {"Help: PROCTEST/PLT/TPL"}, {"err.1", "PROCESS LINE 1"}, "0"},
      {"PLT FL=e L1", {}, {"PROCESS LINE"}, "0"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), c.result) << c.line;
    std::string out = cap.Text();
    size_t pos = 0;
    for (const std::string& e : c.expect) {
      size_t at = out.find(e, pos);
      EXPECT_NE(at, std::string::npos) << c.line << " lacks " << e << " in\n" << out;
      if (at != std::string::npos) pos = at + e.size();
    }
    for (const std::string& a : c.absent) EXPECT_FALSE(Has(out, a)) << c.line << " shows " << a << "\n" << out;
  }
  EXPECT_EQ(Dispatch("PLT FL=? L1").find("\nHelp: PROCTEST/PLT/TPL\n"), 0u);
}

TEST_F(DiagnosticsTest, DisabledLineThatNeverRan) {
  auto prog = InstallSample();
  prog->program[1].enabled.store(false);  // as PROC EN=-1 leaves it
  Capture cap;
  Dispatch("plt ipippo");
  EXPECT_TRUE(Has(cap.Text(), "PROCESS LINE 1 (ID:pippo) [DISABLED - NO CONDITIONS - COMMANDS WAITING (0)]:\n"))
      << cap.Text();
}

TEST_F(DiagnosticsTest, LineReportResolvesWordsShowsCmpAndTimesAndRunsNothing) {
  auto prog = InstallSample();
  const long long loadedMs = clock_.Ms();
  Dispatch("putval fl=e T.0 1");
  gProcShared.command.store(pc_run);
  Cycles(1);  // line 1: conditions now hold (FOR not yet), line 2 runs
  ASSERT_EQ(prog->program[2].runCount.load(), 1);
  clock_.Advance(1500);
  const long long nowMs = clock_.Ms();
  char forSecs[32], everySecs[32];
  std::snprintf(forSecs, sizeof forSecs, "%.3f", double(nowMs - loadedMs) / 1000.0);
  std::snprintf(everySecs, sizeof everySecs, "%.3f", double(nowMs - (loadedMs + 10)) / 1000.0);

  Capture cap;
  EXPECT_EQ(Dispatch("plt l1,2"), "0");
  const std::string out = cap.Text();
  const std::string expected1 =
      "\nPROCESS LINE 1 (ID:pippo) [ENABLED - CONDITIONS OK - COMMANDS WAITING (0)]:\n"
      " -> ID=pippo;CMP FL=e = T.0 , 1;FOR 2S;putval FL=e T.1 T.1 + 1\n"
      "CONDITIONS:\n"
      " [1]: CMP FL=e = T.0 , 1\n"
      "   --->   CMP FL=e = T.0(1) , 1\n"
      "   --->   = 1\n"
      " [2]: FOR 2S\n"
      "   --->   FOR " + std::string(forSecs) + "s / 2S\n"
      "COMMANDS:\n"
      " [1]: putval FL=e T.1 T.1 + 1\n"
      "   --->   putval FL=e T.1(0) T.1(0) + 1\n"
      "PROCESS LINE 1 (ID:pippo) [ENABLED - CONDITIONS OK - COMMANDS WAITING (0)]\n"
      " [FOR: " + std::string(forSecs) + "s / 2S] [EVERY: s / ]\n\n";
  EXPECT_TRUE(Has(out, expected1)) << out;
  // Line 2 ran once at the first cycle; its EVERY time counts from then.
  EXPECT_TRUE(Has(out, "PROCESS LINE 2 [ENABLED - CONDITIONS OK - COMMANDS EXECUTED (1) at " +
                           StampText(prog->program[2].lastRun.load()) + "]:\n"))
      << out;
  EXPECT_TRUE(Has(out, "   --->   EVERY " + std::string(everySecs) + "s / 1S\n")) << out;
  EXPECT_TRUE(Has(out, " [2]: printline FL=e done\n   --->   printline FL=e done\n")) << out;
  EXPECT_TRUE(Has(out, " [FOR: s / ] [EVERY: " + std::string(everySecs) + "s / 1S]\n")) << out;
  // Commands are shown, never run.
  EXPECT_FALSE(Has(out, "\ndone\n"));
  EXPECT_EQ(RunQuiet("read T.1"), "0");
  EXPECT_EQ(RunQuiet("read T.2"), "1");
  EXPECT_EQ(prog->program[2].runCount.load(), 1);
}

TEST_F(DiagnosticsTest, EvaluateModeAndFailingCmp) {
  Install({"CMP = T.0 + 1 , 2; printline x"});
  Capture cap;
  Dispatch("plt l1 me");
  // Evaluate mode resolves every word through EVAL: numbers have values too.
  EXPECT_TRUE(Has(cap.Text(), "   --->   CMP FL=e = T.0(0) + 1(1) , 2(2)\n   --->   = 0\n")) << cap.Text();
}

TEST_F(DiagnosticsTest, ProcTestWithEchoOffPrintsNothing) {
  InstallSample();
  Capture cap;
  Dispatch("flag fl=e echo_off");
  EXPECT_EQ(Dispatch("plt l1"), "0");
  Dispatch("flag fl=e echo_on");
  EXPECT_EQ(cap.Text(), "");
}

TEST_F(DiagnosticsTest, ReportNamesSymbolsAndErrors) {
  Dispatch("putval fl=e T.0 5");
  SetSymbols({"RAM", ">T.0", "LEVEL", ">T.1", "PUMP"});
  struct Case {
    const char* line;
    const char* out;
    const char* result;
  } cases[] = {
      {"REPORT LIST=T.0", " -> LEVEL (T.0) = 5\n", "0"},
      {"REP LIST=LEVEL,,PUMP", " -> LEVEL (T.0) = 5\n -> PUMP (T.1) = 0\n", "0"},
      {"REP LPUMP MR", " -> PUMP (T.1) = 0\n", "0"},
      {"REPORT LIST= a T.0 b =LIST", " -> DIM ERROR: a (a)\n -> LEVEL (T.0) = 5\n -> DIM ERROR: b (b)\n", "0"},
      // Inside the block every word is a name, HELP and FL= included.
      {"REPORT LIST= help fl=e =LIST", " -> DIM ERROR: help (help)\n -> DIM ERROR: fl=e (fl=e)\n", "0"},
      {"REPORT L=a", " -> DIM ERROR: =a (=a)\n", "0"},
      // A name without symbol is shown as the ZEB display gives it.
      {"REPORT LIST=t.2", " -> T.2 (t.2) = 0\n", "0"},
      {"REPORT LIST=T.0 MODE=E", " -> LEVEL (T.0) = 5\n", "0"},
      {"REPORT LIST=T.9", " -> DIM ERROR: T.9 (T.9)\n", "0"},
      {"REPORT FL=e LIST=T.0", "", "0"},
      {"REPORT LIST=T.0 XYZ", "REPORT err.1: parameter \"XYZ\" not valid.\n", "1"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), c.result) << c.line;
    EXPECT_EQ(cap.Text(), c.out) << c.line;
  }
  Capture cap;
  Dispatch("flag fl=e echo_off");
  EXPECT_EQ(Dispatch("REPORT LIST=T.0"), "0");
  Dispatch("flag fl=e echo_on");
  EXPECT_EQ(cap.Text(), "");
}

// A ZEB address without a symbol of its own is shown by the names the ZEB
// section gives its parts, the node's section included.
TEST_F(DiagnosticsTest, ReportNamesZebAddressesFromTheZebSection) {
  ASSERT_EQ(Dispatch("dimnew fl=e n=BUS t=ZEB"), "0");
  SetSymbols({"RAM", ">ZEBDIM=BUS", ">ZEBNODE=A1", ">K1", "DOORBELL", ">ZEBNODEEND=", ">ZEBNODE=B1", ">IO1", "LAMP",
              ">ZEBNODEEND=", ">UP", "PRESSED", ">ZEBDIMEND=", ">T.0", "LEVEL"});
  struct Case {
    const char* line;
    const char* out;
  } cases[] = {
      {"REPORT LIST=BUS.UP.A1.K1", " -> BUS.PRESSED.A1.DOORBELL (BUS.UP.A1.K1) = 0\n"},
      {"REPORT LIST=bus.rx.b1.io1", " -> BUS.RX.B1.LAMP (bus.rx.b1.io1) = 0\n"},
      {"REPORT LIST=BUS.RX.B1.K1", " -> BUS.RX.B1.K1 (BUS.RX.B1.K1) = 0\n"},  // K1 is named in A1 only
      {"REPORT LIST=T.0", " -> LEVEL (T.0) = 0\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), "0") << c.line;
    EXPECT_EQ(cap.Text(), c.out) << c.line;
  }
}

TEST_F(DiagnosticsTest, ReportFromFile) {
  TempDir dir;
  std::string path = dir.Write("names.txt", "T.0\r\n  LEVEL , T.1\n\n");
  SetSymbols({"RAM", ">T.0", "LEVEL"});
  Dispatch("putval fl=e T.0 7");
  Capture cap;
  EXPECT_EQ(Dispatch("report file=" + path), "0");
  EXPECT_TRUE(Has(cap.Text(), "...loading test file "));
  EXPECT_TRUE(Has(cap.Text(), " ...\n -> LEVEL (T.0) = 7\n -> LEVEL (T.0) = 7\n -> T.1 (T.1) = 0\n")) << cap.Text();
  cap.Clear();
  EXPECT_EQ(Dispatch("rep f" + dir.path() + "/missing.txt"), "0");
  EXPECT_TRUE(Has(cap.Text(), "...load file error.\n")) << cap.Text();
}

TEST(SymbolOf, FindsTheFirstSymbolStandingForAnAddress) {
  SetSymbols({"RAM", ">A.1", ">A.2", "SECOND", ">a.3", "", ">A.3", "THIRD", ">A.4"});
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A.2", "SECOND"},
      {"a.2", "SECOND"},  // upper-cased comparison
      {"A.1", "A.1"},     // followed by another replacement element
      {"A.3", "THIRD"},   // the first A.3 is followed by an empty element
      {"A.4", "A.4"},     // last element
      {"B.1", "B.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(SymbolOf(c.in), c.out) << c.in;
  SetSymbols({});
}

// PROCTEST reads the line status while the executor changes it; run under
// ThreadSanitizer this shows the snapshot is race-free, and every snapshot
// must be whole: a line that has run has a count and a last-run time.
TEST_F(DiagnosticsTest, ProcTestBesideTheRunningExecutor) {
  Capture cap;
  Dispatch("proc fl=e run " + Ram("\\\\\\1; putval T.0 T.0 + 1\n"
                                      "\\\\\\CMP = T.3 , 0; EVERY 20MS; putval T.1 T.1 + 1\n"));
  ASSERT_TRUE(WaitFor([] { return gProcShared.state.load() == pc_run; }));
  ASSERT_TRUE(WaitFor([] {
    auto p = gMainProc.Program();
    return p && p->program.size() == 3 && p->program[2].runCount.load() > 0;
  }));
  for (int i = 0; i < 30; ++i) {
    cap.Clear();
    EXPECT_EQ(Dispatch("plt l1,2"), "0");
    std::string out = cap.Text();
    ASSERT_TRUE(Has(out, "PROCESS LINE 1 [ENABLED - CONDITIONS OK - COMMANDS EXECUTED (")) << out;
    ASSERT_TRUE(Has(out, "PROCESS LINE 2 [ENABLED - CONDITIONS OK - COMMANDS EXECUTED (")) << out;
    EXPECT_FALSE(Has(out, "EXECUTED (0)")) << out;
    EXPECT_FALSE(Has(out, "at 1899.12.30")) << out;
    EXPECT_TRUE(Has(out, "   --->   = 1\n")) << out;
  }
  Dispatch("proc fl=e end");
  ASSERT_TRUE(WaitFor([] { return !gProcShared.executorAlive.load(); }));
}
}  // namespace
