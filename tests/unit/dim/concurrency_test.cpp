// Run under ThreadSanitizer by CI: element writes against reads and
// listings, and registry changes against lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dim/dim_commands.h"
#include "dim/dim_value.h"
#include "dim_test_util.h"
#include "test_support/capture.h"

namespace {
using ConcurrencyTest = DimTest;

// One writer runs a fixed number of rounds while a reader and a lister loop until it sets stop.
// The reader counts bad values and checks the total once at the end.
TEST_F(ConcurrencyTest, WriterAgainstReaderAndListing) {
  Capture out;
  Run("dimnew n=d t=r64 s=50");
  Run("dimnew n=l t=i64 s=50");
  Run("dimnew n=s t=str s=50");
  Run("dimnew n=z t=zeb");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Every value written is one of two whole patterns; a torn read would
    // show a mix.
    for (int round = 0; round < 300; ++round) {
      // Odd and even rounds differ widely. The text alternates between 200 and 3 characters, so a
      // string changes its length as well as its content while others read it.
      bool odd = round & 1;
      for (int i = 0; i < 50; ++i) {
        TdimVal v;
        v.asR64 = odd ? -1.0 : 1e300;
        v.asI64 = odd ? -1 : 0x0101010101010101LL;
        v.text = odd ? std::string(200, 'a') : std::string(3, 'b');
        std::string idx = std::to_string(i);
        WriteDimValue("d." + idx, v);
        WriteDimValue("l." + idx, v);
        WriteDimValue("s." + idx, v);
      }
      Run("write fl=e z.stat " + std::to_string(round & 0xFF));
      Run("write fl=e z.rx.a1.io " + std::to_string(round & 0xFF));
    }
    stop.store(true);
  });
  std::thread reader([&] {
    int bad = 0;
    while (!stop.load()) {
      for (int i = 0; i < 50; ++i) {
        TdimVal v;
        std::string idx = std::to_string(i);
        // Zero is allowed besides the two patterns because the reader may get to an element before
        // its first write; the same holds for the empty text below.
        if (ReadDimValue("d." + idx, v) && !(v.asR64 == -1.0 || v.asR64 == 1e300 || v.asR64 == 0)) ++bad;
        if (ReadDimValue("l." + idx, v) && !(v.asI64 == -1 || v.asI64 == 0x0101010101010101LL || v.asI64 == 0))
          ++bad;
        if (ReadDimValue("s." + idx, v) && !(v.text == std::string(200, 'a') || v.text == "bbb" || v.text.empty()))
          ++bad;
      }
      std::string t;
      DimValueText("z.statstr", "S", t);
      DimValueText("d.changed", "", t);
      Dispatch("stat fl=e d.chg");
    }
    EXPECT_EQ(bad, 0);
  });
  std::thread lister([&] {
    while (!stop.load()) {
      ListDims("", 4, false);
      ListDims("D", 3, false);
      ListDims("S", 1, false);
      ListDims("Z.RX", 4, true);
    }
  });
  writer.join();
  reader.join();
  lister.join();
}

TEST_F(ConcurrencyTest, RegistryChangesAgainstLookups) {
  Capture out;
  std::atomic<bool> stop{false};
  // Seven names are created in turn, and each round deletes the one three ahead, so t0 from round
  // 0 goes in round 4. The write uses a cycle of five and therefore sometimes meets a DIM that
  // does not exist: round 5 writes to t0 just after its deletion. Results are ignored, since only
  // clean interleaving matters.
  std::thread changer([&] {
    for (int i = 0; i < 300; ++i) {
      Dispatch("dimnew fl=e n=t" + std::to_string(i % 7) + " t=u16 s=10");
      Dispatch("write fl=e t" + std::to_string(i % 5) + ".3 7");
      Dispatch("dimdel fl=e n=t" + std::to_string((i + 3) % 7));
    }
    stop.store(true);
  });
  std::thread looker([&] {
    while (!stop.load()) {
      for (int k = 0; k < 7; ++k) {
        TdimPtr d = FindDim("t" + std::to_string(k));
        if (d) {
          TdimVal v;
          ReadDimElement(*d, {"3"}, v);  // valid even if deleted meanwhile
        }
      }
      ListDims("", 4, false);
      std::string t;
      DimValueText("t1.3", "HU16", t);
    }
  });
  changer.join();
  looker.join();
}
}  // namespace
