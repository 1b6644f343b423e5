// Every way a DIM changes between two passes makes the lines that read it
// due at once: the write (on its own thread, or by the executor taking a
// hand-over) advances the DIM's change sequence and, from another thread,
// wakes the executor; the early pass then evaluates exactly those lines.
#include <functional>

#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/substitutions.h"
#include "persist/stored_value.h"
#include "proc_fixture.h"
#include "process/line_watch.h"
#include "rku/rku_reply.h"

namespace {

class WakeSourcesTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Dispatch("delalldim fl=e");
    ASSERT_EQ(Dispatch("dimnew fl=e n=A t=I32 s=4"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=B t=I32 s=2"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=K t=I32 s=2"), "0");
    StartDimChangeWatch();
  }
  void TearDown() override {
    gProcShared.command.store(pc_end);
    gProcShared.state.store(pc_end);
    Dispatch("delalldim fl=e");
    ProcTest::TearDown();
  }
  static std::string Read(const std::string& adr) { return RunQuiet("dimread " + adr); }
  static void Queue(HandoverQueue& q, const std::string& line) {
    q.Push(line);
    ASSERT_TRUE(q.HandOver());
  }
};

struct Source {
  const char* name;
  std::function<void()> write;  // makes A.0 1 (or, for `reaches` false, changes what no line reads)
  bool reaches = true;          // a line reads what it changes
};

TEST_F(WakeSourcesTest, EachWriterMakesItsReadersDueAtOnce) {
  const std::vector<Source> sources = {
      {"typed DIMWRITE", [] { Dispatch("dimwrite fl=e A.0 1"); }},
      {"typed PUT", [] { Dispatch("put fl=e A.0 0 + 1"); }},
      {"DIMOP copy (as SEND L DIM sends it)",
       [] { Dispatch("dimop fl=e i=-1 dst=A srcstart= 1 0 0 0 =srcend op=copy src"); }},
      {"SEND line handed to the executor", [] {
         std::vector<std::string> lines = {"dimwrite A.0 1"};
         ASSERT_TRUE(gProcInbox.Offer(lines));
       }},
      {"received command (RX queue)", [] { Queue(FindDim("A")->rxQueue, "dimwrite A.0 1"); }},
      {"queued command (command queue)", [] { Queue(FindDim("A")->cmdQueue, "dimwrite A.0 1"); }},
      {"PERSIST restore", [] {
         StoredValues v = {StoredValue{int64_t{1}}, StoredValue{int64_t{0}}, StoredValue{int64_t{0}},
                           StoredValue{int64_t{0}}};
         RestoreDim(*FindDim("A"), v);
       }},
      {"RKU reply", [] { ASSERT_TRUE(RkuPutNumber(*FindDim("A"), 0, 1)); }},
      {"MQTT set message (a literal written as ApplySet writes it)", [] {
         TdimVal v;
         ASSERT_TRUE(ReadDimValue("A.0", v, true));
         ASSERT_TRUE(ParseValueText("1", v.dimType, v));
         ASSERT_TRUE(WriteDimValue("A.0", v));
       }},
      {"a DIM no condition reads", [] { Dispatch("dimwrite fl=e B.1 5"); }, false},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    Dispatch("dimwrite fl=e A.0 0");
    Dispatch("dimwrite fl=e B.0 0");
    auto prog = Install({"cmp = A.0 , 1; put B.0 B.0 + 1", "cmp = K.0 , 9; put B.1 1"});
    gProcShared.command.store(pc_run);
    Cycles(2);  // every line evaluated once, then left out
    gExecutorWake.Consume();
    ExecutorLineCounts before = LineCounts();

    s.write();
    EXPECT_TRUE(gExecutorWake.Consume());  // a waiting executor would wake now
    ReactToWake();
    ExecutorLineCounts after = LineCounts();
    if (!s.reaches) {
      EXPECT_EQ(after.early, before.early);
      EXPECT_EQ(Read("B.0"), "0");
      continue;
    }
    EXPECT_EQ(after.early - before.early, 1u);     // the reader only
    EXPECT_EQ(after.evaluated, before.evaluated);  // no regular pass ran
    EXPECT_EQ(Read("B.0"), "1");
    EXPECT_EQ(prog->program[1].runCount.load(), 1);

    // The early evaluation stands for the next regular pass; the one after
    // runs the line again, as a CMP that holds does at every pass.
    Cycles(1);
    EXPECT_EQ(Read("B.0"), "1");
    Cycles(1);
    EXPECT_EQ(Read("B.0"), "2");
  }
}

// What a line finds by name changing on another thread (a DIM made, a
// symbol table loaded) or lines enabled from the console: the executor
// wakes and the early pass evaluates the lines concerned at once.
struct NameSource {
  const char* name;
  std::vector<std::string> program;
  std::function<void()> before;  // set-up before the first passes
  std::function<void()> change;
};

TEST_F(WakeSourcesTest, NamesAndEnablingMakeTheirLinesDueAtOnce) {
  const std::vector<NameSource> sources = {
      {"a DIM made", {"cmp = N.0 , 0; put B.0 1"}, [] {}, [] { Dispatch("dimnew fl=e n=N t=I32 s=1"); }},
      {"a symbol table loaded", {"cmp = KEY_A , 1; put B.0 1"}, [] { Dispatch("dimwrite fl=e A.0 1"); },
       [] { SetSymbols({"wake.sym", ">A.0", "KEY_A"}); }},
      {"a line enabled", {"cmp = A.0 , 1; put B.0 1"}, [] {
         Dispatch("dimwrite fl=e A.0 1");
         Dispatch("proc fl=e en=-1");
       },
       [] { Dispatch("proc fl=e en=+1"); }},
  };
  gProcShared.executorAlive.store(true);  // PROC EN= acts on a running executor's program
  for (const NameSource& s : sources) {
    SCOPED_TRACE(s.name);
    Dispatch("dimwrite fl=e A.0 0");
    Dispatch("dimwrite fl=e B.0 0");
    SetSymbols({"wake.sym"});
    Install(s.program);
    gProcShared.command.store(pc_run);
    s.before();
    Cycles(2);
    EXPECT_EQ(Read("B.0"), "0");
    gExecutorWake.Consume();
    ExecutorLineCounts before = LineCounts();
    s.change();
    EXPECT_TRUE(gExecutorWake.Consume());
    ReactToWake();
    EXPECT_EQ(LineCounts().early - before.early, 1u);
    EXPECT_EQ(Read("B.0"), "1");
    Dispatch("dimdel fl=e N");
  }
  SetSymbols({"wake.sym"});
  gProcShared.executorAlive.store(false);
}

// A write made from another thread wakes the executor; the executor's own
// writes (its lines, the hand-overs it runs) do not: the pass that made
// them sees them.
TEST_F(WakeSourcesTest, OnlyWritesFromOtherThreadsWakeTheExecutor) {
  Install({"cmp = A.0 , 1; put B.0 B.0 + 1"});
  gProcShared.command.store(pc_run);
  Dispatch("dimwrite fl=e A.0 1");
  gExecutorWake.Consume();
  Cycles(3);  // the line writes B.0 at every pass
  EXPECT_EQ(Read("B.0"), "3");
  EXPECT_FALSE(gExecutorWake.Consume());
  Dispatch("dimwrite fl=e K.0 1");
  EXPECT_TRUE(gExecutorWake.Consume());
}

}  // namespace
