// The hand-over queue as the TX side uses it: a long ready half taken item
// by item keeps its order, the byte count follows every operation, and the
// bounded push refuses for the reason it names.
#include <gtest/gtest.h>

#include "base/handover_queue.h"

namespace {
TEST(HandoverQueue, LongReadyHalfIsTakenInOrder) {
  HandoverQueue q;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(q.Push("m" + std::to_string(i)));
  ASSERT_TRUE(q.MoveAcross());
  std::string m;
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(q.PopFront(m));
    ASSERT_EQ(m, "m" + std::to_string(i));
  }
  // More arrive while half of the ready half is still there: no move yet.
  ASSERT_TRUE(q.Push("late"));
  EXPECT_FALSE(q.MoveAcross());
  EXPECT_EQ(q.ReadySize(), 5000u);
  EXPECT_EQ(q.TotalSize(), 5001u);
  for (int i = 5000; i < 10000; ++i) {
    ASSERT_TRUE(q.PopFront(m));
    ASSERT_EQ(m, "m" + std::to_string(i));
  }
  EXPECT_FALSE(q.Ready());
  EXPECT_FALSE(q.PopFront(m));
  ASSERT_TRUE(q.MoveAcross());
  ASSERT_TRUE(q.PopFront(m));
  EXPECT_EQ(m, "late");
  EXPECT_EQ(q.TotalSize(), 0u);
  EXPECT_EQ(q.TotalBytes(), 0u);
}

TEST(HandoverQueue, BytesFollowEveryOperation) {
  HandoverQueue q;
  q.Push("abc");                                   // 3
  q.PushBounded("de", 10, 10, 100);                // 5
  EXPECT_EQ(q.TotalBytes(), 5u);
  q.HandOver();                                    // the move keeps the bytes
  EXPECT_EQ(q.TotalBytes(), 5u);
  q.Push("fghi");                                  // 9
  std::string m;
  ASSERT_TRUE(q.PopFront(m));                      // "abc" out: 6
  EXPECT_EQ(q.TotalBytes(), 6u);
  HandoverQueue::Items taken = q.Take();           // "de" out: 4
  ASSERT_EQ(taken, HandoverQueue::Items{"de"});
  EXPECT_EQ(q.TotalBytes(), 4u);
  HandoverQueue::Items offer{"xy", "z"};
  ASSERT_TRUE(q.Offer(offer));                     // 7
  EXPECT_EQ(q.TotalBytes(), 7u);
  for (int i = 0; i < 5; ++i) q.Push("12345");     // collecting: fghi + 5 x 5 bytes = 29; total 32
  q.CutCollecting(2, "...");                       // collecting: "..." + 2 x 5 = 13; total 16
  EXPECT_EQ(q.TotalBytes(), 16u);
  EXPECT_EQ(q.Clear(), 5u);
  EXPECT_EQ(q.TotalBytes(), 0u);
}

TEST(HandoverQueue, BoundedPushNamesTheLimit) {
  struct Case {
    size_t collecting, total, bytes;
    HandoverQueue::PushRefusal third;  // the result for a third item of 4 bytes
  };
  const Case cases[] = {
      {2, 100, 1000, HandoverQueue::collectingFull},
      {100, 2, 1000, HandoverQueue::totalFull},
      {100, 100, 10, HandoverQueue::bytesFull},
      {100, 100, 12, HandoverQueue::pushed},
  };
  for (const Case& c : cases) {
    HandoverQueue q;
    ASSERT_EQ(q.PushBounded("1234", c.collecting, c.total, c.bytes), HandoverQueue::pushed);
    ASSERT_EQ(q.PushBounded("1234", c.collecting, c.total, c.bytes), HandoverQueue::pushed);
    EXPECT_EQ(q.PushBounded("1234", c.collecting, c.total, c.bytes), c.third);
  }
  // The ready half counts toward the total, not toward the collecting limit.
  HandoverQueue q;
  q.Push("a");
  q.MoveAcross();
  EXPECT_EQ(q.PushBounded("b", 1, 2, 100), HandoverQueue::pushed);
  EXPECT_EQ(q.PushBounded("c", 5, 2, 100), HandoverQueue::totalFull);
  // One message bigger than the byte limit still goes into an empty queue.
  HandoverQueue big;
  EXPECT_EQ(big.PushBounded(std::string(50, 'x'), 10, 10, 10), HandoverQueue::pushed);
}
}  // namespace
