// The socket lab's probers: their echo replies reach their raw sockets, not
// the router's pings, and two probers' identifiers differ.
#include <gtest/gtest.h>

#include "sock_lab_probe.h"
#include "vipr/vipr_icmp.h"

namespace {

TEST(SockLabProbe, ItsEchoRepliesGoToTheSocketLayerAndTwoProbersDiffer) {
  for (uint32_t pid : {0x10053u, 0x10054u, 0x1u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x0u}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(Icmp::forPing(lab_probe_ident(pid)));
  }
  EXPECT_NE(lab_probe_ident(0x10053), lab_probe_ident(0x10054));
}

}  // namespace
