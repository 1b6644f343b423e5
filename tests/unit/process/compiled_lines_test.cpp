// Compiled process lines against the text path: random programs over random
// DIMs and tables (fixed seeds), chosen programs with known answers, and the
// rebuilds after DIMs and tables change.
#include "expr/compiled_eval.h"
#include "proc_fixture.h"
#include "test_support/proc_random.h"

namespace {

class CompiledLinesTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    gMainProc.verbose.store(true);  // every "_ERR" result is reported into msgOut
    gMainProc.sleepMs.store(10);
    proc_random::CreateDims();
  }
  void TearDown() override {
    gProcTextPath.store(false);
    gProcShared.state.store(pc_end);
    Dispatch("delalldim fl=e");
    SetSubstitutions({});
    SetSymbols({});
    ProcTest::TearDown();
  }

  static std::string Read(const std::string& address) { return RunQuiet("dimread " + address); }

  // Runs `passes` passes compiled (the default path), as the executor does.
  void RunPasses(const std::shared_ptr<TprocProgram>& prog, int passes) {
    gMainProc.SetProgram(prog);
    for (int k = 0; k < passes; ++k) {
      gMainProc.pointer.store(0);
      gProcShared.command.store(pc_run);
      ExecutorCycle();
    }
  }
};

TEST_F(CompiledLinesTest, RandomProgramsGiveTheTextPathsResults) {
  uint64_t direct = 0, dispatched = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    proc_random::Rng rng(seed);
    proc_random::Generator gen(rng);
    proc_random::RandomValues(rng);
    gen.RandomTables();
    expr::CompiledEvalCounts before = expr::ThreadEvalCounts();
    std::string diff = proc_random::Compare(gen.Program(25), 4);
    ASSERT_EQ(diff, "");
    direct += expr::ThreadEvalCounts().direct - before.direct;
    dispatched += expr::ThreadEvalCounts().dispatched - before.dispatched;
  }
  // The comparison means something only when both kinds of evaluation ran.
  EXPECT_GT(direct, 1000u);
  EXPECT_GT(dispatched, 100u);
}

// The expression evaluator alone: random EVAL lines compiled against the
// same lines dispatched, result texts compared.
TEST_F(CompiledLinesTest, RandomEvalLinesGiveTheDispatchedResults) {
  int compiled = 0;
  for (uint64_t seed = 100; seed < 160; ++seed) {
    proc_random::Rng rng(seed);
    proc_random::Generator gen(rng);
    proc_random::RandomValues(rng);
    gen.RandomTables();
    for (int k = 0; k < 40; ++k) {
      std::string line = ApplySymbols(ApplySubstitutions("eval fl=e " + gen.Expr()));
      auto c = expr::CompileEvalLine(line);
      if (!c) continue;
      ++compiled;
      expr::EvalResult r;
      expr::RunCompiledEval(*c, r);
      ASSERT_EQ(r.Text(), Dispatch(line, false, true)) << line << " (seed " << seed << ")";
    }
  }
  EXPECT_GT(compiled, 1000);
}

// Programs with known answers, each also compared with the text path.
TEST_F(CompiledLinesTest, ChosenProgramsStoreTheKnownValues) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> reads;  // address, value after two passes
  };
  const Case cases[] = {
      // A float into integer elements is truncated; into R32 it stays.
      {{"1; put L.0 7 / 2 | put F.0 7 / 2 | put B.0 -1 | put W.0 -1"},
       {{"L.0", "3"}, {"F.0", "3.5"}, {"B.0", "255"}, {"W.0", "65535"}}},
      // Counting up from a written start.
      {{"1; write L.1 5", "cmp = L.1 , 5; put L.2 L.2 + 1", "1; put L.1 L.1 + 1"}, {{"L.1", "6"}, {"L.2", "2"}}},
      // Texts compare as numbers (mode N) when both read as numbers, else
      // by character codes (mode S): 'a10' < 'a9', but not '10' < '9'.
      {{"1; write S.0 a10 | write S.1 a9 | write S.2 10 | write S.3 9", "cmp < S.0>Q , S.1>Q; write L.3 1",
        "cmp < S.2>Q , S.3>Q; write I.3 1", "cmp > S.2 , S.3; write B.3 1", "cmp < 'abc' , 'abd'; write W.3 1"},
       {{"L.3", "1"}, {"I.3", "0"}, {"B.3", "1"}, {"W.3", "1"}}},
      // A date word gives the date-time as a number; a DT element read into
      // an R64 keeps it.
      {{"1; put D.0 <D>2024.08.04.09.16.52.727 | put R.0 D.0 | put S.0 D.0"},
       {{"D.0", "45508.3867213773"}, {"R.0", "45508.3867213773"}, {"S.0", "45508.3867213773"}}},
      // Results of errors: PUT to a missing DIM and a bad expression fail,
      // a CMP with an error does not hold.
      {{"1; put NOSUCH.0 1 | put L.0 1 +", "cmp = 1 , x; write L.0 9"}, {{"L.0", "0"}}},
      // An element out of range reads as a word: the expression fails.
      {{"1; put L.0 L.9 + 1 | put L.1 S.0", "1; write S.0 hello"}, {{"L.0", "0"}, {"L.1", "0"}}},
      // A 64-bit element takes a result beyond 32 bits; a 32-bit one refuses
      // it; a result beyond 64 bits is an error, never a wrapped number.
      {{"1; write Q.0 2147483647 | put Q.1 Q.0 + 1 | put L.0 Q.0 | put L.1 Q.1"},
       {{"Q.1", "2147483648"}, {"L.0", "2147483647"}, {"L.1", "0"}}},
      {{"1; write Q.2 $7FFFFFFFFFFFFFFF | put Q.3 Q.2 + 1 | put Q.0 Q.2 * 2"}, {{"Q.2", "9223372036854775807"}, {"Q.3", "0"}, {"Q.0", "0"}}},
      // Negative values spliced where a sign reads differently: -5 ^ 2 is
      // -(5^2) on the text path.
      {{"1; write L.0 -5 | put R.1 L.0 ^ 2 | put R.2 3 - L.0 | put R.3 2 ^ L.0"},
       {{"R.1", "-25"}, {"R.2", "8"}, {"R.3", "0.03125"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    proc_random::CreateDims();
    std::vector<std::string> lines = {"RAM"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    ASSERT_EQ(proc_random::Compare(lines, 2), "");
    for (const auto& [address, value] : c.reads) EXPECT_EQ(Read(address), value) << address;
  }
}

TEST_F(CompiledLinesTest, ADimMadeAgainWithAnotherTypeIsReadAsTheNewType) {
  auto prog = Install({"1; put X.0 7 / 2 | put X.1 X.0 * 2"});
  ASSERT_EQ(Dispatch("dimnew fl=e n=X t=I32 s=2"), "0");
  RunPasses(prog, 1);
  EXPECT_EQ(Read("X.0"), "3");
  EXPECT_EQ(Read("X.1"), "6");
  Dispatch("dimdel fl=e n=X");
  ASSERT_EQ(Dispatch("dimnew fl=e n=X t=R64 s=2"), "0");
  RunPasses(prog, 1);
  EXPECT_EQ(Read("X.0"), "3.5");
  EXPECT_EQ(Read("X.1"), "7");
  Dispatch("dimdel fl=e n=X");
  RunPasses(prog, 1);  // no X: both commands fail, nothing crashes
  EXPECT_EQ(Read("X.0"), "_ERR_");
}

TEST_F(CompiledLinesTest, ACommandSeesWhatTheOneBeforeItChanged) {
  // The second command deletes the DIM the first one wrote, the third makes
  // it again as STR, and the fourth writes it as a text; the next pass
  // starts from the STR DIM, where "ab" + 1 fails.
  // Both paths run from the same fresh start (the registry changes, so
  // the pass-by-pass comparison cannot put the start back).
  std::string after[2];
  for (bool text : {true, false}) {
    proc_random::CreateDims();
    ASSERT_EQ(Dispatch("dimnew fl=e n=X t=I32 s=2"), "0");
    auto prog = Install({"1; put X.0 X.0 + 1 | dimdel n=X | dimnew n=X t=STR s=2 | put X.0 'a' + 'b' | "
                         "put X.1 X.0>Q + 'c'"});
    gMainProc.ClearMsgOut();
    gProcTextPath.store(text);
    RunPasses(prog, 3);
    gProcTextPath.store(false);
    EXPECT_EQ(Read("X.0"), "ab");
    EXPECT_EQ(Read("X.1"), "abc");
    after[text] = proc_random::DimState() + gMainProc.MsgOut() + proc_random::Statuses(*prog);
  }
  EXPECT_EQ(after[0], after[1]);
}

TEST_F(CompiledLinesTest, ANewSymbolTableRedirectsTheLines) {
  auto prog = Install({"1; put L.0 L.0 + KEY"});
  SetSymbols({"sym", ">L.1", "KEY"});
  Dispatch("write fl=e L.1 10");
  Dispatch("write fl=e L.2 100");
  RunPasses(prog, 2);
  EXPECT_EQ(Read("L.0"), "20");
  SetSymbols({"sym", ">L.2", "KEY"});
  RunPasses(prog, 1);
  EXPECT_EQ(Read("L.0"), "120");
  SetSubstitutions({"sub", ">- 20", "+ KEY"});  // the inner EVAL line is rewritten too
  RunPasses(prog, 1);
  EXPECT_EQ(Read("L.0"), "100");
}

TEST_F(CompiledLinesTest, TheTextPathSwitchRunsEveryLineAsText) {
  auto prog = Install({"cmp = L.0 , 0; put L.1 L.1 + 1"});
  gProcTextPath.store(true);
  expr::CompiledEvalCounts before = expr::ThreadEvalCounts();
  RunPasses(prog, 3);
  EXPECT_EQ(expr::ThreadEvalCounts().direct, before.direct);
  EXPECT_EQ(prog->program[1].compiled, nullptr);
  EXPECT_EQ(Read("L.1"), "3");
  gProcTextPath.store(false);
  RunPasses(prog, 3);
  EXPECT_EQ(expr::ThreadEvalCounts().direct, before.direct + 9);  // both sides of the CMP and the PUT
  EXPECT_EQ(Read("L.1"), "6");
}

TEST_F(CompiledLinesTest, ALineThatRemakesDimsAtEveryPassStillRunsRight) {
  // Every pass bumps the registry: the line keeps giving the right answers
  // whether it runs compiled or, after too many rebuilds, as text.
  ASSERT_EQ(Dispatch("dimnew fl=e n=T t=I32 s=1"), "0");
  auto prog = Install({"1; put L.0 L.0 + 1 | dimdel n=T | dimnew n=T t=I32 s=1"});
  RunPasses(prog, 100);
  EXPECT_EQ(Read("L.0"), "100");
}

}  // namespace
