#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "embmgt/embmgt_events.h"
#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"

namespace {

bool listed(const EventRecord* rec) {
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link)
    for (const EventRecord* const* r = u->records; *r; ++r)
      if (*r == rec) return true;
  return false;
}

// Every agent and trap record is on the module-wide list with an id of its
// facility, and its slots lie inside its signal.
TEST(AgentEvents, RecordsAreListedAndWellFormed) {
  const EventRecord* all[] = {&embmgtevt_dup_hunt_sig,      &embmgtevt_attached,
                              &embmgtevt_resourcelimit,     &embmgtevt_row_replay_duration,
                              &embmgtevt_unhandled_signal,  &embmgtevt_replay_done,
                              &rfc_trap_link_down,          &rfc_trap_vrrp_auth_failure};
  std::set<uint32_t> ids;
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link)
    for (const EventRecord* const* r = u->records; *r; ++r) {
      EXPECT_TRUE(ids.insert((*r)->id).second) << std::hex << (*r)->id;
      for (uint32_t i = 0; i < (*r)->argc; ++i) {
        uint32_t off = (*r)->args[i].kind_offset & evt::kOffsetMask;
        EXPECT_GE(off, 80u);
        EXPECT_LE(off + (*r)->args[i].size, (*r)->size) << std::hex << (*r)->id;
      }
    }
  for (const EventRecord* r : all) {
    EXPECT_TRUE(listed(r));
    uint32_t facility = r->id >> 16;
    EXPECT_TRUE(facility == 0x29 || facility == 0x3B);
    EXPECT_TRUE(facility != 0x3B || r->format == nullptr);
  }
  EXPECT_EQ(embmgtevt_registering_tables.format, nullptr);
}

// The slots of an agent event as its signal carries them: the process name cut
// to 24 characters, then the byte count and the two texts.
TEST(AgentEvents, ResourceLimitCarriesItsFourSlots) {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  std::vector<uint8_t> image(embmgtevt_resourcelimit.size, 0xEE);
  auto fill = [&](const EventRecord* rec, ...) {
    va_list args;
    va_start(args, rec);
    evt_util_add_fixed_data(evt_basic(image.data()), rec, 0, 1, 2);
    evt_util_add_variable_data(evt_basic(image.data()), rec, &args);
    va_end(args);
  };
  fill(&embmgtevt_resourcelimit, "a-process-name-of-thirty-chars", 4u, "bytes", "signal memory");
  const char* p = reinterpret_cast<const char*>(image.data());
  EXPECT_EQ(std::string(p + 80), "a-process-name-of-thirty");
  EXPECT_EQ(ose::wire::get32(image.data(), 108), 4u);
  EXPECT_STREQ(p + 112, "bytes");
  EXPECT_EQ(image[118], 0xEE);  // past the text's NUL the slot is not written
  EXPECT_STREQ(p + 137, "signal memory");
  EXPECT_EQ(ose::wire::get32(image.data(), evt::kId), 0x29000Au);
  EXPECT_EQ(image[evt::kRealm], 2);
}

}  // namespace
