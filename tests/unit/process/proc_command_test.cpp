// PROC's parameters and messages, with no executor running unless a test
// starts one.
#include <filesystem>
#include <fstream>

#include "proc_fixture.h"

namespace {
using ProcCommandTest = ProcTest;

// The C++ escapes make each marker three backslashes. Of the five entries begun or continued here,
// three survive: "2" is not a known condition, so its line is dropped, and the trailing ">" joins
// "put Y.0 1" to the CMP line. The title line has no marker and is not an entry. Several tests
// below spell out the resulting texts, so a change here changes their expectations too.
const char* kProgramFile =
    "Process program\n"
    "\\\\\\1; proc msg=one\n"
    "\\\\\\2; proc msg=dropped\n"
    "\\\\\\cmp = X.0 , 1; for 10S; >\n"
    "put Y.0 1\n"
    "\\\\\\1; every 5S; printline fl=E hello\n";

TEST_F(ProcCommandTest, LoadInstallsTheKeptLinesWithMessages) {
  Capture cap;
  EXPECT_EQ(Dispatch("proc " + Ram(kProgramFile)), "");
  EXPECT_EQ(cap.Text(),
            "...loading process RAM data ...\n"
            "...loaded.\n"
            "...process ending...\n"
            "...process ended. Copying commands...\n"
            "...process resumed.\n");
  auto prog = gMainProc.Program();
  ASSERT_TRUE(prog);
  // Index 0 holds the source name, so entries count from 1. A command without FL= gets FL=e, while
  // an existing fl=E becomes fl=ee; a lower-case cmp is written back as CMP.
  EXPECT_EQ(prog->lines, (std::vector<std::string>{"RAM", "1;proc FL=e msg=one",
                                                   "CMP FL=e = X.0 , 1;for 10S;put FL=e Y.0 1",
                                                   "1;every 5S;printline fl=ee hello"}));
  ASSERT_EQ(prog->program.size(), 4u);
  EXPECT_EQ(prog->program[2].conds[0], "CMP FL=e = X.0 , 1");
  EXPECT_FALSE(gProcShared.executorAlive.load());  // command was END: nothing started
  // The "resumed" message is printed even though the command stays END.
  EXPECT_EQ(gProcShared.command.load(), pc_end);
}

TEST_F(ProcCommandTest, ListShowsWithoutInstalling) {
  Capture cap;
  EXPECT_EQ(Dispatch("proc list " + Ram(kProgramFile)), "");
  EXPECT_EQ(cap.Text(),
            "...loading process RAM data ...\n"
            "...loaded.\n"
            "Proc. line 0: RAM\n"
            "Proc. line 1: 1;proc FL=e msg=one\n"
            "Proc. line 2: CMP FL=e = X.0 , 1;for 10S;put FL=e Y.0 1\n"
            "Proc. line 3: 1;every 5S;printline fl=ee hello\n"
            "\n");
  // SetUp resets the process, so a null program here shows that LIST stored nothing.
  EXPECT_FALSE(gMainProc.Program());
}

TEST_F(ProcCommandTest, FileSourceAndLoadErrors) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zolma_proc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / "zolma.cvp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before PROC reads it.
  std::ofstream(file) << kProgramFile;
  Capture cap;
  // Only the first source counts.
  EXPECT_EQ(Dispatch("proc FILE=" + file.string() + " RAM=AAAA"), "");
  // rfind with position 0 is a prefix test: the messages about ending and resuming that follow are
  // not compared.
  EXPECT_EQ(cap.Text().rfind("...loading process file " + file.string() + " ...\n...loaded.\n", 0), 0u) << cap.Text();
  EXPECT_EQ(gMainProc.Program()->lines[0], file.string());
  cap.Clear();
  // A failed load also returns an empty string, so only the printed text tells it from a good one.
  EXPECT_EQ(Dispatch("proc file=" + (dir / "nothere.cvp").string()), "");
  EXPECT_EQ(cap.Text(), "...loading process file " + (dir / "nothere.cvp").string() + " ...\n...load error.\n");
  EXPECT_EQ(gMainProc.Program()->lines[0], file.string());  // the old program stays
  std::filesystem::remove_all(dir);

  // A file without any valid line loads an empty program (header only).
  Dispatch("proc fl=e " + Ram("\\\\\\no separator\n\\\\\\also none\n"));
  EXPECT_EQ(gMainProc.Program()->lines, std::vector<std::string>{"RAM"});
}

TEST_F(ProcCommandTest, SettingsAndTheirMessages) {
  Capture cap;
  EXPECT_EQ(Dispatch("proc ms=0"), "0");
  EXPECT_EQ(gMainProc.sleepMs.load(), 0);
  // Numbers outside the range leave the stored 0 alone and print nothing; only a value that is not
  // a number, such as "x" below, brings the message.
  EXPECT_EQ(Dispatch("proc ms=1001"), "0");
  EXPECT_EQ(Dispatch("proc ms=-1"), "0");
  EXPECT_EQ(gMainProc.sleepMs.load(), 0);
  EXPECT_EQ(cap.Text(), "");
  EXPECT_EQ(Dispatch("proc ms=x"), "0");
  EXPECT_EQ(cap.Text(), "Wrong process sleep time. Must be between 1 and 1000 milliseconds.\n");
  cap.Clear();
  // No program is loaded, and 999 is still stored: the pointer is not checked against a line
  // count.
  EXPECT_EQ(Dispatch("proc ptr=999"), "0");
  EXPECT_EQ(gMainProc.pointer.load(), 999);
  EXPECT_EQ(Dispatch("proc ptr=1x"), "0");
  EXPECT_EQ(cap.Text(), "Wrong process line pointer.\n");
  EXPECT_EQ(gMainProc.pointer.load(), 999);
  EXPECT_EQ(Dispatch("proc utctime MSG=Hello_World pause"), "0");
  EXPECT_TRUE(gProcShared.utcTime.load());
  EXPECT_EQ(gMainProc.MsgIn(), "Hello_World");
  EXPECT_EQ(gProcShared.command.load(), pc_pause);
  // Two command words in one call: the later one, RESET, is what remains stored.
  EXPECT_EQ(Dispatch("proc localtime stop reset"), "0");
  EXPECT_FALSE(gProcShared.utcTime.load());
  EXPECT_EQ(gProcShared.command.load(), pc_reset);
  EXPECT_FALSE(gProcShared.executorAlive.load());  // only RUN starts an executor
}

TEST_F(ProcCommandTest, FlagLettersActInParameterOrder) {
  Capture cap;
  gMainProc.AppendMsgOut("old report");
  Dispatch("proc fl=PSV");
  // Capital letters switch the settings on, small ones switch them off.
  EXPECT_TRUE(gMainProc.stopAtEnd.load() && gMainProc.singleStep.load() && gMainProc.verbose.load());
  EXPECT_EQ(gMainProc.MsgOut(), "old report");
  cap.Clear();
  // INFO reports in its turn: P and S are already off, but the "v" after it has not acted yet, so
  // the report says Verbose TRUE and the flag is FALSE afterwards.
  Dispatch("proc fl=ps info fl=v");
  EXPECT_NE(cap.Text().find("Stop requested: FALSE\nExecute by step: FALSE\nVerbose: TRUE\n"), std::string::npos)
      << cap.Text();
  EXPECT_FALSE(gMainProc.verbose.load());
  EXPECT_EQ(gMainProc.MsgOut(), "");
  // "p" wins over "P" in the same word.
  Dispatch("proc fl=Pp");
  EXPECT_FALSE(gMainProc.stopAtEnd.load());
}

TEST_F(ProcCommandTest, InfoReport) {
  // The settings after RAM= still count, and the pointer is still 2 once the load is done.
  Dispatch("proc fl=e " + Ram(kProgramFile) + " ptr=2 msg=in ms=20");
  Capture cap;
  EXPECT_EQ(Dispatch("proc info fl=l"), "0");  // the list needs FL=l before INFO
  EXPECT_EQ(cap.Text(),
            "Last command: END\n"
            "Last status: END\n"
            "Last incoming message: in\n"
            "Last outgoing message: \n"
            "Sleep for 20 msec.\n"
            "Next process item: [2] CMP FL=e = X.0 , 1;for 10S;put FL=e Y.0 1\n"
            "Stop requested: FALSE\n"
            "Execute by step: FALSE\n"
            "Verbose: FALSE\n"
            "UTC time: FALSE\n");
  cap.Clear();
  // The program has indexes 0 to 3, so pointer 7 names no line and the "Next process item" row is
  // left out.
  Dispatch("proc fl=l ptr=7 info");
  EXPECT_EQ(cap.Text(),
            "Last command: END\n"
            "Last status: END\n"
            "Last incoming message: in\n"
            "Last outgoing message: \n"
            "Sleep for 20 msec.\n"
            "Stop requested: FALSE\n"
            "Execute by step: FALSE\n"
            "Verbose: FALSE\n"
            "UTC time: FALSE\n"
            "Process lines list: 4\n"
            "Proc. line 0: RAM\n"
            " Proc. line 1: 1;proc FL=e msg=one\n"
            " Proc. line 2: CMP FL=e = X.0 , 1;for 10S;put FL=e Y.0 1\n"
            " Proc. line 3: 1;every 5S;printline fl=ee hello\n");
  cap.Clear();
  gMainProc.pointer.store(-3);  // a negative pointer shows no item
  Dispatch("proc info");
  EXPECT_EQ(cap.Text().find("Next process item"), std::string::npos);
}

TEST_F(ProcCommandTest, BadParameterHelpAndSilentFlag) {
  Capture cap;
  // An unknown word stops the whole call, even with a valid RAM= source after it.
  EXPECT_EQ(Dispatch("proc bogus " + Ram(kProgramFile)), "1");
  EXPECT_EQ(cap.Text(), "PROC err.1: parameter \"BOGUS\" not valid.\n");
  EXPECT_FALSE(gMainProc.Program());  // the action was skipped
  cap.Clear();
  EXPECT_EQ(Dispatch("proc help run"), "0");
  EXPECT_NE(cap.Text().find("Help: PROC"), std::string::npos);
  EXPECT_FALSE(gProcShared.executorAlive.load());  // HELP skips the start
  // Here the help text comes back as the result; the HELP word above prints it and returns "0".
  EXPECT_NE(Dispatch("proc fl=?").find("Help: PROC"), std::string::npos);
  cap.Clear();
  // FL=e mutes the messages for both bad values, and unlike an unknown word they do not prevent
  // the load.
  EXPECT_EQ(Dispatch("proc fl=e ms=x ptr=y " + Ram(kProgramFile)), "");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_TRUE(gMainProc.Program());
}

// Loading waits a second for an executor it ended to let go; with none
// running there is nothing to wait for, and no time passes.
TEST_F(ProcCommandTest, LoadingWaitsOnlyForAnExecutorThatRan) {
  // The step clock moves only when something sleeps, so an equal reading proves the load did not
  // sleep.
  long long before = clock_.Ms();
  Dispatch("proc fl=e " + Ram(kProgramFile));
  EXPECT_EQ(clock_.Ms(), before);

  Dispatch("proc fl=e run");
  // The executor runs on its own thread; loading before it is alive would test the case above
  // again.
  ASSERT_TRUE(WaitFor([] { return gProcShared.executorAlive.load(); }));
  before = clock_.Ms();
  Dispatch("proc fl=e " + Ram(kProgramFile));
  // At least, not exactly, 1000: the executor's own sleeps advance the same clock.
  EXPECT_GE(clock_.Ms() - before, 1000);
}

TEST_F(ProcCommandTest, EnableNeedsARunningExecutor) {
  Dispatch("proc fl=e " + Ram(kProgramFile));
  Capture cap;
  EXPECT_EQ(Dispatch("proc en=-all"), "0");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_TRUE(gMainProc.Program()->program[1].enabled.load());
}
}  // namespace
