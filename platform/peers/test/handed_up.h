// Test helper of the frame path: what a packet the hardware handed up carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "peers/hal_agent.h"
#include "peers/recorder.h"

namespace peers_test {

// The 0xD00 for `dest` of a frame received on `port`, with its reason, flags,
// link header's length and the whole frame as data.
inline void expect_handed_up(const peers::Reply& up, uint32_t dest, uint32_t port, uint32_t reason, uint32_t flags,
                             uint8_t link, const std::vector<uint8_t>& frame) {
  namespace halw = peers::halw;
  EXPECT_EQ(up.u32(halw::kPktDest), dest);
  EXPECT_EQ(up.u32(20), halw::kPacketSource | port);
  EXPECT_EQ(up.u32(24), reason);
  EXPECT_EQ(up.u32(halw::kPktFlags), flags);
  EXPECT_EQ(up.u8(halw::kPktLinkLen), link);
  ASSERT_EQ(up.u32(halw::kPktEnd), frame.size());
  EXPECT_EQ(std::vector<uint8_t>(up.bytes.begin() + halw::kPacketData,
                                 up.bytes.begin() + halw::kPacketData + static_cast<long>(frame.size())),
            frame);
}

}  // namespace peers_test
