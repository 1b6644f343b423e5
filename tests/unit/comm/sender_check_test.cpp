// The sender check shared by the UDP receivers (plain lines, ZEB and RKU
// replies): which datagram senders an RX side's sender parameter accepts.
#include <gtest/gtest.h>

#include "comm/link_common.h"

namespace {
TEST(SenderAccepted, ListOfAddressesOrAny) {
  struct Case {
    const char* list;
    const char* sender;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.10", "127.0.0.1", false},  // whole entries only
      {"127.0.0.1", "127.0.0.10", false},
      {"10.0.0.5/127.0.0.1", "127.0.0.1", true},
      {"10.0.0.5/127.0.0.1", "10.0.0.5", true},
      {"10.0.0.5/127.0.0.1", "10.0.0.6", false},
      {"ANY", "192.168.1.7", true},
      {"any", "192.168.1.7", true},
      {"Any", "192.168.1.7", true},
      {"10.0.0.5/any", "192.168.1.7", true},  // ANY as one of the entries
      {"ANYHOST", "192.168.1.7", false},
      {"", "192.168.1.7", false},
      {"10.0.0.5/", "192.168.1.7", false},
      {"/", "192.168.1.7", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SenderAccepted(c.list, c.sender), c.accepted) << c.list << " / " << c.sender;
  }
}
}  // namespace
