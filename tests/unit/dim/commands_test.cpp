/*
 * Drives the DIM commands as typed lines and compares three things: the returned string, the
 * captured console text and the DIM record behind it. Records are fetched with FindDim so that a
 * test can set connection states, process states, stamps and queues directly before the command
 * under test runs. The capture is cleared between steps because many checks compare the whole
 * text. Registry, executor state, console queue and symbol hook are shared by the process, so the
 * order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dim/dim_commands.h"
#include "dim/dim_echo.h"
#include "dim/dim_value.h"
#include "dim_test_util.h"
#include "process/main_proc_state.h"
#include "shell/prompt.h"
#include "test_support/capture.h"

namespace {
using CommandTest = DimTest;

TEST_F(CommandTest, DimNewCreatesWithDefaults) {
  Capture out;
  EXPECT_EQ(Run("DIMNEW NAME=bubu TYPE=i16"), "0");
  EXPECT_EQ(out.Text(), "...creating new DIM BUBU:I16....\n...new DIM BUBU:I16 created.\n");
  TdimPtr d = FindDim("Bubu");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dimType, "I16");
  // No size was given, so the DIM gets 100 elements; an explicit 0 further down is accepted and
  // gives an empty DIM.
  EXPECT_EQ(DimElementCount(*d), 100);
  EXPECT_EQ(d->txProc.sleepMs.load(), 10);
  EXPECT_EQ(d->rxProc.sleepMs.load(), 10);
  EXPECT_TRUE(d->txConnState.Empty());
  EXPECT_EQ(Run("dimnew n=b2 t=STR s=0"), "0");
  EXPECT_EQ(DimElementCount(*FindDim("B2")), 0);
  EXPECT_EQ(Run("dimnew n=z t=zeb s=5"), "0");
  TdimZeb* z = AsZeb(FindDim("z"));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->txProc.sleepMs.load(), 100);
  for (int ev = 0; ev < kZebEvents; ++ev) {
    for (int n = 0; n < kZebNodes; ++n) {
      // Only the ze_rx and ze_sts events start with a non-zero zd_io: 3 at nodes 0 and 8, 2 at the
      // other nodes. For example data[ze_rx][8][zd_io] is 3 and data[ze_rx][9][zd_io] is 2.
      int want = (ev == ze_rx || ev == ze_sts) ? ((n == 0 || n == 8) ? 3 : 2) : 0;
      EXPECT_EQ(z->data[ev][n][zd_io], want) << ev << " " << n;
    }
  }
}

// Separates two kinds of parameter error. A bad size returns 2 and creates nothing, while an
// unknown word returns 1, is reported, and the DIM is still created. A missing or unacceptable
// name or a missing type returns 0 without a word.
TEST_F(CommandTest, DimNewParameterErrors) {
  struct Case {
    const char* line;
    const char* result;
    bool created;
    const char* message;  // nullptr: prints nothing
  } cases[] = {
      {"dimnew n=x t=i16 s=1000", "0", true, nullptr},
      {"dimnew n=x t=i16 s=1001", "2", false, "DIMNEW err.2: parameter \"S=1001\" not valid.\n"},
      {"dimnew n=x t=i16 size=-1", "2", false, "DIMNEW err.2: parameter \"SIZE=-1\" not valid.\n"},
      {"dimnew n=x t=i16 s=abc", "2", false, "DIMNEW err.2: parameter \"S=ABC\" not valid.\n"},
      {"dimnew n=x t=i16 foo=1", "1", true, "DIMNEW err.1: parameter \"FOO=1\" not valid.\n"},
      {"dimnew n=_x t=i16", "0", false, ""},
      {"dimnew n=x", "0", false, ""},
      {"dimnew t=i16", "0", false, ""},
      {"dimnew n=x t=i16 help", "0", false, nullptr},
      {"dimnew n=x t=foo", "0", false,
       "...creating new DIM X:FOO....\n...error creating new DIM: type FOO not implemented.\n"},
      {"dimnew fl=e n=x t=i16 s=1001", "2", false, ""},
  };
  for (const Case& c : cases) {
    // Each row reuses the name x, so a DIM left by the row before would turn the next creation
    // into an "already exists" error.
    ReleaseAllDims();
    Capture out;
    EXPECT_EQ(Run(c.line), c.result) << c.line;
    EXPECT_EQ(FindDim("x") != nullptr, c.created) << c.line;
    // When the DIM is created, the progress lines follow the error message, so only the start of
    // the text is compared. Rows that create nothing must match in full.
    if (c.message && c.created) EXPECT_EQ(out.Text().substr(0, std::string(c.message).size()), c.message) << c.line;
    if (c.message && !c.created) EXPECT_EQ(out.Text(), c.message) << c.line;
  }
  Capture out;
  Run("dimnew n=bubu t=i16");
  out.Clear();
  // Names are compared without regard to case, and the different type does not help: BuBu still
  // collides with BUBU.
  EXPECT_EQ(Run("dimnew n=BuBu t=u32"), "0");
  EXPECT_EQ(out.Text(), "...error creating new DIM: BUBU already exists.\n");
  EXPECT_EQ(Run("dimnew fl=? n=q t=i16").substr(0, 23), "\nHelp: DIMNEW/NEWDIM\n--");
  EXPECT_FALSE(FindDim("q"));
}

// A DIM refuses deletion while a side is connected or a process status is non-zero. The refusal
// shows only in the text and in the registry, because the command returns 0 either way.
TEST_F(CommandTest, DimDelRefusesBusyDims) {
  Capture out;
  Run("dimnew n=x t=i16");
  TdimPtr x = FindDim("x");
  x->rxConnState.Set("ON");
  out.Clear();
  EXPECT_EQ(Run("dimdel name=x"), "0");
  EXPECT_EQ(out.Text(), "...error deleting DIM X. RX/TX process still running or connected.\n");
  EXPECT_TRUE(FindDim("x"));
  // Switching RX off first leaves the TX process status as the only reason for the second refusal.
  x->rxConnState.Set("OFF");
  x->txProc.procStatus.store(2);
  EXPECT_EQ(Run("dimdel n=x"), "0");
  EXPECT_TRUE(FindDim("x"));
  x->txProc.procStatus.store(0);
  out.Clear();
  // An unknown word gives result 1 but does not stop the deletion. The error names the command as
  // it was typed, DELDIM, not DIMDEL.
  EXPECT_EQ(Run("deldim n=x bar"), "1");
  EXPECT_EQ(out.Text(), "DELDIM err.1: parameter \"BAR\" not valid.\n...deleting DIM X\n...DIM X:I16 deleted\n");
  EXPECT_FALSE(FindDim("x"));
  out.Clear();
  EXPECT_EQ(Run("dimdel n=x"), "0");
  EXPECT_EQ(out.Text(), "...error deleting DIM: X no exists\n");
  // The holder of a deleted record still reads it.
  TdimVal v;
  TdimPtr gone = x;
  EXPECT_TRUE(ReadDimElement(*gone, {"5"}, v));
}

TEST_F(CommandTest, DelAllSkipsRefusingDimsAndRespectsExecutor) {
  Capture out;
  Run("dimnew n=a t=byte");
  Run("dimnew n=b t=byte");
  Run("dimnew n=c t=byte");
  FindDim("a")->txConnState.Set("ON");
  // While the executor state is pc_run nothing is deleted, yet the result is still 0, so the count
  // is the real check.
  gProcShared.state.store(pc_run);
  EXPECT_EQ(Run("delalldim"), "0");
  EXPECT_EQ(DimCount(), 3u);
  gProcShared.state.store(pc_end);
  // The executor no longer blocks deletion here; the LIST word alone keeps all three DIMs.
  EXPECT_EQ(Run("delalldim list"), "0");
  EXPECT_EQ(DimCount(), 3u);
  out.Clear();
  EXPECT_EQ(Run("dimdelall fl=e"), "0");
  EXPECT_EQ(out.Text(), "");
  // B and C are gone, while A survives because its TX side is still marked ON. One refusing DIM
  // does not stop the others from being deleted.
  ASSERT_EQ(DimCount(), 1u);
  EXPECT_EQ(DimAt(0)->name, "A");
}

TEST_F(CommandTest, ListingForms) {
  Capture out;
  Run("dimnew n=bubu t=i16 s=5");
  Run("dimnew n=r t=r32 s=2");
  Run("write bubu.1 -1");
  Run("write r.0 1.0");
  TdimPtr b = FindDim("bubu");
  // Fixed stamps make the listing text predictable: day 45508 is 2024.08.04, and the fraction .5
  // is noon.
  b->created = 45508.0;
  b->changed.store(45508.5);
  // The listing must leave out the KEY, KMOD and PWD entries whatever their case, and keep the
  // rest. Of these seven parameters only UDP, ANY, 5000 and ENC=1 are printed.
  b->rxConnPars.Set({"UDP", "ANY", "5000", "KEY=topsecret", "kmod=x", "Pwd=hidden", "ENC=1"});
  b->txProc.outMsg.Set("[stamp] failed");
  b->txProc.autoReconnect.store(1);
  b->txProc.sleepMs.store(50);
  // Two pushes without a HandOver appear as Q:0/2 in the TX part of the listing.
  b->txQueue.Push("a");
  b->txQueue.Push("b");
  out.Clear();
  // LISTSPLIT is the number of elements per row: five elements split by 3 give rows starting at
  // index 0 and 3.
  Run("dimnew listsplit=3 list=bubu");
  EXPECT_EQ(out.Text(),
            " DIM 0 > BUBU:I16 [5]   TX(OFF Q:0/2 MS:50mS Prog:0 Reconn.)   RX(OFF Q:0/0 MS:10mS Prog:0)\n"
            "  Create: 2024.08.04.00.00.00.000   Change: 2024.08.04.12.00.00.000\n"
            "  RX conn: () UDP ANY 5000 ENC=1\n"
            "  TX conn: ()\n"
            "\n"
            "  Last TX outgoing messages:\n"
            "[stamp] failed\n"
            "\n"
            "BUBU[   0]>      0 |     -1 |      0 | \n"
            "BUBU[   3]>      0 |      0 | \n");
  EXPECT_EQ(out.Text().find("topsecret"), std::string::npos);
  out.Clear();
  // The words act from left to right. The first LIST comes before LISTSPLIT=1 and still prints
  // several elements per row, while the LISTH and LIST after it print one per row.
  Run("dimnew list=bubu listsplit=1 listh=bubu list=r");
  std::string t = out.Text();
  EXPECT_NE(t.find("BUBU[   0]> 0000 | \nBUBU[   1]> FFFF | \nBUBU[   2]> 0000 | \n"), std::string::npos);
  EXPECT_NE(t.find("BUBU[   0]>      0 |     -1 |      0 |      0 | \n"), std::string::npos);
  EXPECT_NE(t.find("R[   0]> 1.00000000000000E+00\nR[   1]> 0.00000000000000E+00\n"), std::string::npos);
  out.Clear();
  Run("dimnew listh=r");
  // Hex listing of a real shows its stored bits: 1.0 as a 32-bit IEEE float is 3F800000.
  EXPECT_NE(out.Text().find("R[   0]> 3F800000 | 00000000 | \n"), std::string::npos);
  out.Clear();
  Run("dimnew list");
  EXPECT_EQ(out.Text().substr(0, 12), "2 DIM found\n");
  out.Clear();
  Run("dimnew list=nosuch");
  EXPECT_EQ(out.Text(), "Error: DIM NOSUCH not found.\n");
  out.Clear();
  Run("dimnew fl=e list=bubu");
  EXPECT_EQ(out.Text(), "");
}

TEST_F(CommandTest, ListingStrDtAndZeb) {
  Capture out;
  Run("dimnew n=s t=str s=2");
  Run("dimnew n=t t=dt s=2");
  Run("dimnew n=z t=zeb");
  Run("write s.1 hi all");
  Run("write t.0 2024.08.04.09.16.52.727");
  out.Clear();
  Run("dimnew list=s list=t");
  std::string t = out.Text();
  EXPECT_NE(t.find("\nS[0]> \nS[1]> hi all\n"), std::string::npos);
  EXPECT_NE(t.find("T[   0]> 2024.08.04.09.16.52.727 | 1899.12.30.00.00.00.000 | \n"), std::string::npos);
  out.Clear();
  Run("write z.up.b7.m2 255");
  // Several events can be picked in one address. UP and RX are listed in that order, the unknown
  // XX adds nothing, and STS stays out because it was not asked for.
  Run("dimnew list=z.UP.XX.RX");
  t = out.Text();
  EXPECT_NE(t.find("Z.UP.D0> IO=  0|IO1=  0|"), std::string::npos);
  EXPECT_NE(t.find("|M1=  0|M2=255|\n"), std::string::npos);
  EXPECT_NE(t.find("Z.RX.D8> IO=  3|"), std::string::npos);
  EXPECT_EQ(t.find("Z.STS."), std::string::npos);
  EXPECT_LT(t.find("Z.UP.D0"), t.find("Z.RX.D0"));
  out.Clear();
  Run("dimnew listh=z.up");
  EXPECT_NE(out.Text().find("|M1=00|M2=FF|\n"), std::string::npos);
}

// A date-time beyond what a stamp can show (after year 9999, before year 1)
// is an error where a stamp is needed, never a made-up date; the element
// stays writable.
TEST_F(CommandTest, DateTimesWithoutAStampFail) {
  Capture out;
  Run("dimnew n=t t=dt s=2");
  Run("write fl=e t.1 2024.08.04.09.16.52.727");
  // Day 2958465 is 9999.12.31, so 2958466 is the first day past the range, and -700000 days from
  // 1899.12.30 falls before year 1. The writes themselves succeed; only turning the value into a
  // stamp fails.
  for (const char* literal : {"1e20", "2958466", "2958466.0", "-1e20", "-700000"}) {
    SCOPED_TRACE(literal);
    EXPECT_EQ(Run(std::string("write fl=e t.0 ") + literal), "0");
    // Reading and evaluating must both fail, with or without the S format and also when the
    // element is part of an expression.
    for (const char* line : {"read fl=e t.0", "read fl=e t.0>S", "eval fl=e t.0", "eval fl=e t.0 + 0"})
      EXPECT_EQ(Run(line), "_ERR_") << line;
    out.Clear();
    Run("dimnew list=t");
    // The bad element gives an error line instead of a date, and the listing still goes on to the
    // good stamp in T.1.
    EXPECT_NE(out.Text().find("Error: DIM T format error.\n"), std::string::npos) << out.Text();
    EXPECT_EQ(out.Text().find("1899.12.30"), std::string::npos) << out.Text();
    EXPECT_NE(out.Text().find("2024.08.04.09.16.52.727 | \n"), std::string::npos) << out.Text();
    // An ordinary write repairs the element. Day 0 is 1899.12.30, so the value 1 reads back as
    // 1899.12.31.
    EXPECT_EQ(Run("write fl=e t.0 1"), "0");
    EXPECT_EQ(Run("read fl=e t.0>S"), "1899.12.31.00.00.00.000");
  }
  // The missing 0.00000001 day is 0.864 ms, which puts the time at about 23:59:59.9991. It must
  // show as .999 and not roll over into the year 10000.
  EXPECT_EQ(Run("write fl=e t.1 2958465.99999999"), "0");  // the last millisecond of 9999 still shows
  EXPECT_EQ(Run("read fl=e t.1>S"), "9999.12.31.23.59.59.999");
  EXPECT_EQ(Run("eval fl=e encodedate(9999, 12, 31) + 1"), "_ERR_");
  EXPECT_EQ(Run("eval fl=e encodedate(9999, 12, 31)"), "9999.12.31.00.00.00.000");
}

TEST_F(CommandTest, DimReadAndWrite) {
  Capture out;
  Run("dimnew n=bubu t=i16");
  Run("dimnew n=zaza t=str s=2");
  Run("dimnew n=mama t=r64");
  Run("dimnew n=z t=zeb");
  out.Clear();
  EXPECT_EQ(Run("write bubu.0 300"), "0");
  EXPECT_EQ(Run("dimread bubu.0 fl=e"), "300");
  // 300 is $012C, and the HB format keeps only the low byte, $2C.
  EXPECT_EQ(Run("dimread bubu.0>HB"), "$2C");
  EXPECT_EQ(out.Text(), "$2C\n");
  EXPECT_EQ(Run("dimread nosuch.0"), "_ERR_");
  EXPECT_EQ(Run("dimread bubu.0>HB>X"), "_ERR_");
  EXPECT_EQ(Run("dimread help"), "_ERR_");
  // The command line is split into words and joined again, so the run of blanks is stored as a
  // single one.
  EXPECT_EQ(Run("write zaza.0 hello    world"), "0");
  EXPECT_EQ(Run("read zaza.0>QS"), "'hello world'");
  EXPECT_EQ(Run("write zaza.0 '"), "0");
  EXPECT_EQ(Run("read zaza.0"), "");
  EXPECT_EQ(Run("write mama.1 2.75"), "0");
  // The value is taken from the other DIM and cut, not rounded, for the integer element: 2.75
  // becomes 2.
  EXPECT_EQ(Run("write bubu.3 mama.1"), "0");
  EXPECT_EQ(Run("read bubu.3"), "2");
  EXPECT_EQ(Run("write fl=S zaza.1 mama.1"), "0");
  EXPECT_EQ(Run("read zaza.1"), "mama.1");  // the address as written
  EXPECT_EQ(Run("write zaza.1 mama.1"), "0");
  EXPECT_EQ(Run("read zaza.1"), "2.75");
  out.Clear();
  // The result tells the failures apart: 1 for an address that cannot be resolved, 2 for a value
  // that does not convert, 3 for an element that refuses the write, as Z.FW does.
  EXPECT_EQ(Run("write fl=v bubu.0 abc"), "2");
  EXPECT_EQ(out.Text(), "...error writing \"abc\" to BUBU.0 ['abc' is not a valid integer value]\n");
  // This returns 0 although nothing is stored; the next read shows the old 300.
  EXPECT_EQ(Run("write bubu.0 1.2.3"), "0");
  EXPECT_EQ(Run("read bubu.0"), "300");
  out.Clear();
  EXPECT_EQ(Run("write fl=v nosuch.0 1"), "1");
  EXPECT_EQ(out.Text(), "NOSUCH.0 error\n");
  out.Clear();
  EXPECT_EQ(Run("write z.fw 3"), "3");
  EXPECT_EQ(out.Text(), "...error writing \"3\" to Z.FW\n");
  out.Clear();
  // E silences the text even next to V, but the result code is kept.
  EXPECT_EQ(Run("write fl=ve z.fw 3"), "3");
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(Run("write z.d0.admpwd 123456"), "0");
  EXPECT_EQ(Run("read z.d0.admpwd>S"), "123456");
  EXPECT_EQ(Run("write bubu.0"), "0");
  out.Clear();
  EXPECT_EQ(Run("write fl=V bubu.1 mama.1"), "0");
  EXPECT_EQ(out.Text(), "mama.1 ... DIM data read\n...writing \"mama.1\" to BUBU.1\n");
}

TEST_F(CommandTest, DimStat) {
  Capture out;
  Run("dimnew n=x t=byte s=10");
  Run("dimnew n=z t=zeb");
  FindDim("x")->created = 45508.25;
  out.Clear();
  // The S flag or a .S suffix gives the string form in quotes, while the console line carries no
  // quotes. With fl=sS the result is bare again. On failure the numeric form is -1 and the string
  // form 'ERROR', except that with E it is '-1'.
  struct Case {
    const char* line;
    const char* result;
    const char* printed;
  } cases[] = {
      {"dimstat x.type", "BYTE", "...X.TYPE: BYTE\n"},
      {"dimstat fl=S x.type", "'BYTE'", "...X.TYPE: BYTE\n"},
      {"stat x.type.s", "'BYTE'", "...X.TYPE: BYTE\n"},
      {"stat fl=sS x.type", "BYTE", "...X.TYPE: BYTE\n"},
      {"stat x.rxconn", "0", "...X.RXCONN: 0\n"},
      {"stat x.rxconn.s", "'OFF'", "...X.RXCONN: OFF\n"},
      {"stat x.datalen", "10", "...X.DATALEN: 10\n"},
      {"stat z.datalen", "1728", "...Z.DATALEN: 1728\n"},
      {"stat x.crt", "45508.25", "...X.CRT: 45508.25\n"},
      {"stat x.crt.s", "'2024.08.04.06.00.00.000'", "...X.CRT: 2024.08.04.06.00.00.000\n"},
      {"stat x.type fl=e", "BYTE", "...X.TYPE: BYTE\n"},
      {"stat fl=eS nosuch.type", "'-1'", ""},
      {"stat fl=S nosuch.type", "'ERROR'", "...error addressing DIM: NOSUCH no exists\n...NOSUCH.TYPE: ERROR\n"},
      {"stat x", "-1", "...error DIM address format\n....: -1\n"},
      {"stat x.foo", "-1", "...X.FOO: -1\n"},
      {"stat x.a.b", "-1", "...error DIM address format\n....: -1\n"},
      {"stat help", "-1", nullptr},
      {"stat x.txqlen", "0", "...X.TXQLEN: 0\n"},
  };
  for (const Case& c : cases) {
    out.Clear();
    EXPECT_EQ(Run(c.line), c.result) << c.line;
    if (c.printed) EXPECT_EQ(out.Text(), c.printed) << c.line;
  }
  TdimPtr x = FindDim("x");
  x->rxProc.procStatus.store(2);
  EXPECT_EQ(Run("stat fl=e x.rxproc.s"), "'RUN'");
  // Status 4 has no name here, so even the string form shows the number.
  x->rxProc.procStatus.store(4);
  EXPECT_EQ(Run("stat fl=e x.rxproc.s"), "'4'");
  EXPECT_EQ(Run("stat fl=e x.rxproc"), "4");
  x->rxConnState.Set("ON");
  EXPECT_EQ(Run("stat fl=e x.rxconn"), "1");
  // One message is handed over and one is still collecting; the reported length of 1 shows that
  // the two parts are not added up.
  x->rxQueue.Push("a");
  x->rxQueue.HandOver();
  x->rxQueue.Push("b");
  EXPECT_EQ(Run("stat fl=e x.rxqlen"), "1");
  x->rxProc.procStatus.store(0);
}

TEST_F(CommandTest, EmptyQ) {
  Capture out;
  Run("dimnew n=x t=byte");
  TdimPtr x = FindDim("x");
  // Leaves r1 ready, r2 collecting and t1 collecting, so a check on the RX side has to add both
  // parts.
  auto fill = [&] {
    x->rxQueue.Push("r1");
    x->rxQueue.HandOver();
    x->rxQueue.Push("r2");
    x->txQueue.Push("t1");
  };
  fill();
  out.Clear();
  // RX is only accepted after Q= has named a queue. Before it, the word is an error and the
  // command stops with both messages still in place.
  EXPECT_EQ(Run("emptyq rx q=x"), "1");
  EXPECT_EQ(out.Text(), "EMPTYQ err.1: parameter \"RX\" not valid.\n");
  EXPECT_EQ(x->rxQueue.ReadySize() + x->rxQueue.CollectingSize(), 2u);
  out.Clear();
  // A second Q= ends the command, so the TX word behind it has no effect and t1 stays queued.
  EXPECT_EQ(Run("emptyq q=x q=y tx"), "2");
  EXPECT_EQ(out.Text(), "EMPTYQ err.2: queue \"X\" already set.\n");
  EXPECT_EQ(x->txQueue.CollectingSize(), 1u);
  out.Clear();
  // Without RX or TX nothing is chosen, and the command ends silently.
  EXPECT_EQ(Run("emptyq q=x"), "0");
  EXPECT_EQ(out.Text(), "");
  out.Clear();
  EXPECT_EQ(Run("emptyq q=x rx tx"), "0");
  EXPECT_EQ(out.Text(), "...emptying DIM X RX queue...\n...emptying DIM X TX queue...\n");
  EXPECT_EQ(x->rxQueue.ReadySize() + x->rxQueue.CollectingSize() + x->txQueue.CollectingSize(), 0u);
  EXPECT_FALSE(x->rxQueue.Ready());
  // The queue works again after being emptied.
  x->rxQueue.Push("again");
  EXPECT_TRUE(x->rxQueue.HandOver());
  out.Clear();
  EXPECT_EQ(Run("emptyq q=nosuch tx"), "0");
  EXPECT_EQ(out.Text(), "...error emptying DIM NOSUCH queue. DIM no exists\n");
  gProcInbox.Push("proc line");
  gProcInbox.HandOver();
  out.Clear();
  EXPECT_EQ(Run("emptyq q=_proc_"), "0");
  EXPECT_EQ(out.Text(), "...emptying main background process user command queue...\n");
  EXPECT_FALSE(gProcInbox.Ready());
  EXPECT_EQ(Run("emptyq fl=?").substr(0, 14), "\nHelp: EMPTYQ\n");
}
}  // namespace

namespace {
// Queued replies are printed and used up by ShowDimEchoes. For a DIM with sendBackSym set, the
// hook also gets the first line of a reply, and its answer is printed in brackets.
TEST_F(CommandTest, ReplyEchoDisplay) {
  Capture out;
  Run("dimnew n=u t=str s=1");
  Run("dimnew n=z t=zeb");
  out.Clear();
  TdimPtr u = FindDim("u"), z = FindDim("z");
  u->backQueue.Push("first");
  u->backQueue.Push("second");
  u->backQueue.HandOver();
  z->backQueue.Push("A1 KEYPRESS Key1\r\nrest");
  z->backQueue.Push("");
  z->backQueue.HandOver();
  z->sendBackSym.store(true);
  std::string seen;
  SetZebSymbolHook([&](const std::string& dim, const std::string& line) {
    seen += dim + ":" + line + ";";
    return line.empty() ? std::string() : "decoded " + line;
  });
  ShowDimEchoes();
  EXPECT_EQ(out.Text(),
            " RX> first\n RX> second\n"
            " RX> A1 KEYPRESS Key1\r\nrest\n[decoded A1 KEYPRESS Key1]\n"
            " RX> \n");
  // Only the text before the line break reached the hook. The empty reply did not reach it, nor
  // did the messages of U, whose sendBackSym was not set.
  EXPECT_EQ(seen, "Z:A1 KEYPRESS Key1;");
  EXPECT_FALSE(u->backQueue.Ready());
  // A hook that cannot decode shows the placeholder.
  z->backQueue.Push("\nx");
  z->backQueue.HandOver();
  out.Clear();
  ShowDimEchoes();
  EXPECT_EQ(out.Text(), " RX> \nx\n[...???...]\n");
  // The hook is global and refers to the local variable seen, so it must be removed before this
  // test returns.
  SetZebSymbolHook(nullptr);
  out.Clear();
  ShowDimEchoes();
  EXPECT_EQ(out.Text(), "");
}
}  // namespace

namespace {
// EMPTYQ Q=_PROC_ run by the executor empties both the console's waiting
// lines and the hand-over to the executor.
TEST_F(CommandTest, EmptyQProcFromAnotherThreadEmptiesBothQueues) {
  Capture out;
  {
    // The inner scope releases the mutex before the other thread starts; holding it across join()
    // could block a command that needs the same mutex.
    std::lock_guard<std::mutex> lock(gPromptQueueMu);
    gPromptQueue = {"waiting line"};
  }
  gProcInbox.Push("handed over");
  gProcInbox.HandOver();
  std::thread other([] { Dispatch("emptyq fl=e q=_proc_"); });
  other.join();
  EXPECT_FALSE(gProcInbox.Ready());
  std::lock_guard<std::mutex> lock(gPromptQueueMu);
  EXPECT_TRUE(gPromptQueue.empty());
}
}  // namespace
