// The VLAN tables' own rules, on the agent's test fixture: a handler without
// its VLAN process answers that the row does not exist, a stack result
// becomes the refusal the user reads, the port-configuration reader serves
// nothing, and provisioning rows of other routers change nothing.
#include <gtest/gtest.h>

#include <vector>

#include "agent_fixture.h"
#include "table_requests.h"
#include "vlan/vlan_tables.h"

using namespace emtest;
using ethtest::answer;
using peers::smfw::Entry;

namespace {

Bytes named(const char* name) {
  Bytes b = u32(0xFFFFFFFF);
  Bytes t = text(name);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

unsigned emh(em_Lib* lib) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)); }

TEST_F(AgentTest, WithoutItsVlanProcessEveryHandlerFindsNoRow) {
  in_agent([&] {
    const Bytes blue = named("blue");
    const Bytes mac = {0, 1, 2, 3, 4, 5};
    const Bytes port = u32(0x80050000);
    vlanIdTable id(emh(lib), nullptr);
    vlanCfgTable cfg(emh(lib), nullptr);
    vlanStatusTable status(emh(lib), nullptr);
    vlanStatsTable stats(emh(lib), nullptr);
    vlanStaticAddrsTable statics(emh(lib), nullptr);
    vlanAddrsTable addrs(emh(lib), nullptr);
    vlanIfCfgTable ifCfg(emh(lib), nullptr);
    vlanIfStatusTable ifStatus(emh(lib), nullptr);
    vlanIfStatsTable ifStats(emh(lib), nullptr);
    vlanIfAddTable ifAdd(emh(lib), nullptr, nullptr);
    vlanAddressFlushTable flush(emh(lib), nullptr);
    struct Case {
      const char* what;
      em_Table* table;
      uint32_t no;
      std::vector<Entry> entries;
    } cases[] = {
        {"vlanId create", &id, smf::SIG_CREATE, {{0x100, blue}, {0x101, u32(10)}}},
        {"vlanId remove", &id, smf::SIG_DELETE, {{0x100, blue}}},
        {"vlanCfg modify", &cfg, smf::SIG_MODIFY, {{0x100, u32(10)}, {0x101, {0}}}},
        {"vlanCfg remove", &cfg, smf::SIG_DELETE, {{0x100, u32(10)}}},
        {"vlanStatus get", &status, smf::SIG_GET, {{0x100, u32(10)}}},
        {"vlanStatus next", &status, smf::SIG_NEXT, {{0x100, u32(0)}}},
        {"vlanStats get", &stats, smf::SIG_GET, {{0x100, blue}}},
        {"vlanStats next", &stats, smf::SIG_NEXT, {{0x100, {}}}},
        {"vlanStaticAddrs create", &statics, smf::SIG_CREATE, {{0x100, blue}, {0x101, mac}, {0x102, port}}},
        {"vlanStaticAddrs remove", &statics, smf::SIG_DELETE, {{0x100, blue}, {0x101, mac}}},
        {"vlanAddrs get", &addrs, smf::SIG_GET, {{0x100, blue}, {0x101, mac}}},
        {"vlanAddrs next", &addrs, smf::SIG_NEXT, {{0x100, {}}, {0x101, mac}}},
        {"vlanIfCfg modify", &ifCfg, smf::SIG_MODIFY, {{0x100, blue}, {0x101, port}, {0x102, {1}}}},
        {"vlanIfCfg remove", &ifCfg, smf::SIG_DELETE, {{0x100, blue}, {0x101, port}}},
        {"vlanIfStatus get", &ifStatus, smf::SIG_GET, {{0x100, blue}, {0x101, port}}},
        {"vlanIfStatus next", &ifStatus, smf::SIG_NEXT, {{0x100, {}}, {0x101, u32(0)}}},
        {"vlanIfStats get", &ifStats, smf::SIG_GET, {{0x100, blue}, {0x101, port}}},
        {"vlanIfStats next", &ifStats, smf::SIG_NEXT, {{0x100, {}}, {0x101, u32(0)}}},
        {"vlanIfAdd create", &ifAdd, smf::SIG_CREATE, {{0x100, blue}, {0x101, port}}},
        {"vlanIfAdd remove", &ifAdd, smf::SIG_DELETE, {{0x100, blue}, {0x101, port}}},
        {"vlanAddressFlush", &flush, smf::SIG_CREATE, {{0x100, blue}}},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(*c.table, c.no, c.entries).error, 37u) << c.what;

    // Nor do the provisioning rows change anything without it.
    vlanRealmConfigTable realm(emh(lib), nullptr, em_Observer);
    vlanSubscriberConfigTable subscriber(emh(lib), nullptr, em_Observer);
    for (em_Table* t : {static_cast<em_Table*>(&realm), static_cast<em_Table*>(&subscriber)})
      for (uint32_t no : {smf::SIG_CREATE, smf::SIG_MODIFY, smf::SIG_DELETE})
        EXPECT_EQ(answer(*t, no, {{0x100, u32(0)}, {0x103, u32(1)}}).error, 0u) << std::hex << no;

    // The port-configuration reader is never a row's owner.
    vlanDot3PortConfigTable portCfg(emh(lib), nullptr);
    for (uint32_t no : {smf::SIG_GET, smf::SIG_NEXT, smf::SIG_CREATE, smf::SIG_MODIFY, smf::SIG_DELETE})
      EXPECT_EQ(answer(portCfg, no, {{0x100, port}}).error, 36u) << std::hex << no;
  });
}

// The stack result's refusal: its answer, its message and whether the port
// is named in error.
class StackAnswers : public vlanIfAddTable {
 public:
  explicit StackAnswers(em_Lib* lib) : vlanIfAddTable(emh(lib), nullptr, nullptr) {}
  uint32_t message() const { return reservedKind_ ? qprops_.msgid : 0; }
};

TEST_F(AgentTest, AStackResultBecomesTheRefusalTheUserReads) {
  in_agent([&] {
    struct Case {
      uint32_t result;
      smf_err error;
      uint32_t message;
      bool portInError;
    } cases[] = {
        {LSTK_DONE, SMF_OK, 0, false},
        {LSTK_PENDING, SMF_OK, 0, false},
        {LSTK_NOT_FOUND, SMF_NO_SUCH_ROW, 0, false},
        {LSTK_CANNOT_CREATE_HIGHER, SMF_ERROR, 2, true},      // "Unable to create new interface."
        {LSTK_NOT_ALLOWED, SMF_ERROR, 3, true},               // "Connection not allowed."
        {LSTK_BUSY, SMF_ERROR, 4, true},                      // "Higher interface already connected. ..."
        {LSTK_TARGET_CONNECTED, SMF_ERROR, 8, true},          // "Interface already configured."
        {LSTK_IN_USE_LAG, SMF_ERROR, 5, true},                // "Interface already configured in a LAG."
        {LSTK_IN_USE_VLAN, SMF_ERROR, 6, true},               // "Interface already configured in a VLAN."
        {LSTK_IN_USE_IP, SMF_ERROR, 7, true},                 // "Interface configured as an IP interface."
        {LSTK_IN_USE_MIRROR, SMF_ERROR, 12, false},           // "Ethernet port mirror observer cannot be stacked."
        {LSTK_NO_PEER_DESCR, SMF_ERROR, 0, true},
        {LSTK_NO_MEMORY, SMF_ERROR, 0, true},
        {LSTK_NO_SUCH_IF, SMF_ERROR, 0, true},
    };
    for (const Case& c : cases) {
      StackAnswers t(lib);
      EXPECT_EQ(t.stackConnectResp(c.result), c.error) << std::hex << c.result;
      EXPECT_EQ(t.message(), c.message) << std::hex << c.result;
      EXPECT_EQ(t.isError(vlanIfAddBaseTable::f_port), c.portInError) << std::hex << c.result;
    }
  });
}

}  // namespace
