// Passes that leave out the lines whose inputs did not change, against the
// every-line executor (gProcPeriodic): random programs with FOR, EVERY, "1"
// lines, CMPs on DIMs that change and DIMs that never do, lines that write
// what later (and earlier) lines read, lines enabled and disabled, and a
// DIM created and deleted under them. Both run from the same start, with
// the same inputs at the same moments of a step clock; after every step
// the DIM contents and every field of every line's status must agree.
#include <memory>

#include "dim/registry.h"
#include "proc_fixture.h"
#include "process/line_watch.h"
#include "test_support/proc_random.h"

namespace {

using proc_random::Rng;

// One input between two cycles, the same for both executors.
struct Input {
  enum Kind { none, write, create, remove, enable, disable, advance } kind = none;
  std::string text;  // the command typed (write), the line number (enable, disable)
  long long ms = 0;  // advance: extra milliseconds
};

class LeaveOutDiffTest : public ProcTest {
 protected:
  void TearDown() override {
    gProcPeriodic.store(false);
    gProcShared.command.store(pc_end);
    gProcShared.state.store(pc_end);
    Dispatch("delalldim fl=e");
    ProcTest::TearDown();
  }

  static void FreshDims() {
    gProcShared.command.store(pc_end);
    gProcShared.state.store(pc_end);
    Dispatch("delalldim fl=e");
    Dispatch("dimnew fl=e n=A t=I32 s=4");   // changed by the inputs
    Dispatch("dimnew fl=e n=B t=I32 s=4");   // written by the lines
    Dispatch("dimnew fl=e n=K t=I32 s=2");   // never changes
    Dispatch("dimnew fl=e n=S t=STR s=2");   // texts
    Dispatch("write fl=e K.0 3");
    Dispatch("write fl=e K.1 7");
  }

  static std::string Element(Rng& r) {
    static const std::vector<std::string> e = {"A.0", "A.1", "A.2", "A.3", "B.0", "B.1", "B.2",
                                               "B.3", "K.0", "K.1", "M.0", "M.1", "S.0"};
    return r.Pick(e);
  }

  static std::string Value(Rng& r) {
    static const std::vector<std::string> v = {"0", "1", "2", "3", "7", "-1"};
    return r.Pick(v);
  }

  static std::string Condition(Rng& r) {
    switch (r.Below(12)) {
      case 0: return "1";
      case 1: return "for " + std::to_string(1 + r.Below(4)) + "S";
      case 2: return "every " + std::to_string(50 * (1 + r.Below(30))) + "MS";
      case 3: return "cmp = K.0 , 3";                                // holds, never changes
      case 4: return "cmp > K.1 , 100";                              // false, never changes
      case 5: return "cmp = M.0 , 1";                                // a DIM that comes and goes
      case 6: return "cmp < " + Element(r) + " , " + Element(r);
      case 7: return "cmp = " + Element(r) + " + 1 , " + Value(r);
      case 8: return "cmp <> S.0 , 'x'";
      case 9: return "cmp = " + Element(r) + " , abs( " + Value(r) + " )";  // a built-in: every pass
      default: return "cmp " + r.Pick(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="}) + " " +
                      Element(r) + " , " + Value(r);
    }
  }

  static std::string Command(Rng& r) {
    switch (r.Below(6)) {
      case 0: return "put " + Element(r) + " " + Element(r) + " + 1";
      case 1: return "write S.0 x";
      case 2: return "write S.0 y";
      default: return "put " + r.Pick(std::vector<std::string>{"B.0", "B.1", "B.2", "B.3", "M.1"}) + " " + Value(r);
    }
  }

  static std::vector<std::string> Program(Rng& r, int lines) {
    std::vector<std::string> p;
    for (int k = 0; k < lines; ++k) {
      std::string l;
      int conds = 1 + static_cast<int>(r.Below(3));
      for (int c = 0; c < conds; ++c) l += Condition(r) + "; ";
      int cmds = 1 + static_cast<int>(r.Below(2));
      for (int c = 0; c < cmds; ++c) l += (c ? " | " : "") + Command(r);
      p.push_back(l);
    }
    return p;
  }

  static std::vector<Input> Inputs(Rng& r, int steps, int lines) {
    std::vector<Input> in(static_cast<size_t>(steps));
    for (Input& i : in) {
      switch (r.Below(12)) {
        case 0: case 1: case 2:
          i.kind = Input::write;
          i.text = "write fl=e A." + std::to_string(r.Below(4)) + " " + Value(r);
          break;
        case 3: i.kind = Input::create; break;
        case 4: i.kind = Input::remove; break;
        case 5:
          i.kind = r.Chance(50) ? Input::enable : Input::disable;
          i.text = std::to_string(1 + r.Below(static_cast<size_t>(lines)));
          break;
        case 6: case 7:
          i.kind = Input::advance;
          i.ms = static_cast<long long>(r.Below(2500));
          break;
        default: break;  // a plain cycle
      }
    }
    return in;
  }

  static std::string LineStates(const TprocProgram& p) {
    std::string s;
    for (size_t n = 1; n < p.program.size(); ++n) {
      const TprocLine& l = p.program[n];
      TprocLineStatus st = l.Status();
      s += std::to_string(n) + ": run " + std::to_string(st.runCount) + (st.condsTrue ? " T" : " F") +
           (st.hasRun ? " R" : " -") + (st.enabled ? " on" : " off") + " false " + std::to_string(st.falseSince) +
           "/" + std::to_string(l.falseSinceMs.load()) + " last " + std::to_string(st.lastRun) + "/" +
           std::to_string(l.lastRunMs.load()) + "\n";
    }
    return s;
  }

  // Runs the program through the inputs on one executor; the trace holds
  // the state after every step.
  std::vector<std::string> Run(bool periodic, const std::vector<std::string>& program,
                               const std::vector<Input>& inputs) {
    auto clock = std::make_unique<StepClock>();
    SetClock(clock.get());
    gProcPeriodic.store(periodic);
    FreshDims();
    gMainProc.sleepMs.store(10);
    auto prog = Install(program);
    gProcShared.command.store(pc_run);
    std::vector<std::string> trace;
    for (const Input& in : inputs) {
      switch (in.kind) {
        case Input::write: Dispatch(in.text); break;
        case Input::create: Dispatch("dimnew fl=e n=M t=I32 s=2"); Dispatch("write fl=e M.0 1"); break;
        case Input::remove: Dispatch("dimdel fl=e n=M"); break;
        case Input::enable: prog->program[std::stoul(in.text)].enabled.store(true); break;
        case Input::disable: prog->program[std::stoul(in.text)].enabled.store(false); break;
        case Input::advance: clock->Advance(in.ms); break;
        default: break;
      }
      ExecutorCycle();
      trace.push_back(proc_random::DimState() + LineStates(*prog));
    }
    gProcShared.command.store(pc_end);
    ExecutorCycle();
    gMainProc.SetProgram(nullptr);
    SetClock(&clock_);
    return trace;
  }
};

TEST_F(LeaveOutDiffTest, RandomProgramsAgreeWithTheEveryLineExecutorAfterEveryStep) {
  ExecutorLineCounts before = LineCounts();
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    int lines = 4 + static_cast<int>(rng.Below(12));
    std::vector<std::string> program = Program(rng, lines);
    std::vector<Input> inputs = Inputs(rng, 300, lines);
    std::vector<std::string> every = Run(true, program, inputs);
    std::vector<std::string> leaving = Run(false, program, inputs);
    ASSERT_EQ(every.size(), leaving.size());
    for (size_t k = 0; k < every.size(); ++k) {
      ASSERT_EQ(every[k], leaving[k]) << "after step " << k << "\nprogram:\n"
                                      << [&] {
                                           std::string t;
                                           for (const std::string& l : program) t += "  " + l + "\n";
                                           return t;
                                         }();
    }
  }
  // The comparison means something only when lines were both left out and
  // evaluated by the passes that may leave them out.
  ExecutorLineCounts after = LineCounts();
  EXPECT_GT(after.leftOut - before.leftOut, 20000u);
  EXPECT_GT(after.evaluated - before.evaluated, 20000u);
}

}  // namespace
