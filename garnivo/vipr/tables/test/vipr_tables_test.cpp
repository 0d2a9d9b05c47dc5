// The IP tables' own rules, on the agent's test fixture: a handler without its
// router finds no row, and a stacking result becomes the refusal the user reads.
#include <gtest/gtest.h>

#include <vector>

#include "agent_fixture.h"
#include "table_requests.h"
#include "vipr/vipr_tables.h"

using namespace emtest;
using ethtest::answer;
using peers::smfw::Entry;

namespace {

unsigned emh(em_Lib* lib) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)); }

TEST_F(AgentTest, WithoutItsRouterEveryHandlerFindsNoRow) {
  in_agent([&] {
    const Bytes lower = u32(0x500A0000), addr = u32(0x0A010101);
    ipCfgTable cfg(emh(lib), nullptr);
    ipStatusTable status(emh(lib), nullptr);
    ipCtrsTable ctrs(emh(lib), nullptr);
    ipDosAttackCtrsTable dos(emh(lib), nullptr);
    ipIfAddTable ifAdd(emh(lib), nullptr);
    ipIfCfgTable ifCfg(emh(lib), nullptr);
    ipIfStatusTable ifStatus(emh(lib), nullptr);
    ipIfAddrTable ifAddr(emh(lib), nullptr);
    ipRedirectTrafficTable redirect(emh(lib), nullptr);
    ipAddrMibTable mib(emh(lib), nullptr);
    ipResolverTable resolver(emh(lib), nullptr);
    ipPingTable ping(emh(lib), nullptr);
    webIpPingTable webPing(emh(lib), nullptr);
    systemPingTable sysPing(emh(lib), nullptr);
    systemWebPingTable sysWebPing(emh(lib), nullptr);
    ipTraceRtTable trace(emh(lib), nullptr);
    webIpTraceRtTable webTrace(emh(lib), nullptr);
    ipRealmConfigTable realm(emh(lib), nullptr, em_Observer, 0xFE00);
    ipSubscriberConfigTable subscriber(emh(lib), nullptr, em_Observer);
    ip_ifCfgTable lowerCfg(emh(lib), nullptr, em_Observer);
    struct Case {
      const char* what;
      em_Table* table;
      uint32_t no;
      std::vector<Entry> entries;
      uint32_t error;
    } cases[] = {
        {"ipCfg modify", &cfg, smf::SIG_MODIFY, {{0x101, u32(64)}}, 37},
        {"ipStatus get", &status, smf::SIG_GET, {}, 37},
        {"ipCtrs get", &ctrs, smf::SIG_GET, {}, 37},
        {"ipDosAttackCtrs get", &dos, smf::SIG_GET, {}, 37},
        {"ipIfAdd create", &ifAdd, smf::SIG_CREATE, {{0x100, lower}}, 37},
        {"ipIfAdd remove", &ifAdd, smf::SIG_DELETE, {{0x100, lower}}, 37},
        {"ipIfCfg create", &ifCfg, smf::SIG_CREATE, {{0x100, lower}}, 37},
        {"ipIfCfg remove", &ifCfg, smf::SIG_DELETE, {{0x100, lower}}, 37},
        {"ipIfStatus get", &ifStatus, smf::SIG_GET, {{0x100, lower}}, 37},
        {"ipIfStatus next", &ifStatus, smf::SIG_NEXT, {{0x100, u32(0)}}, 37},
        {"ipIfAddr create", &ifAddr, smf::SIG_CREATE, {{0x100, lower}, {0x101, addr}}, 37},
        {"ipIfAddr modify", &ifAddr, smf::SIG_MODIFY, {{0x100, lower}, {0x101, addr}}, 37},
        {"ipIfAddr remove", &ifAddr, smf::SIG_DELETE, {{0x100, lower}, {0x101, addr}}, 37},
        {"ipRedirectTraffic get", &redirect, smf::SIG_GET, {}, 37},
        {"ipRedirectTraffic next", &redirect, smf::SIG_NEXT, {}, 37},
        {"ipRedirectTraffic create", &redirect, smf::SIG_CREATE, {{0x100, addr}}, 37},
        {"ipRedirectTraffic modify", &redirect, smf::SIG_MODIFY, {{0x100, addr}}, 37},
        {"ipAddrMib get", &mib, smf::SIG_GET, {{0x100, addr}}, 37},
        {"ipAddrMib next", &mib, smf::SIG_NEXT, {{0x100, u32(0)}}, 37},
        {"ipResolver get", &resolver, smf::SIG_GET, {}, 37},
        {"ipResolver modify", &resolver, smf::SIG_MODIFY, {{0x100, u32(0)}}, 37},
        {"ipPing create", &ping, smf::SIG_CREATE, {{0x100, addr}}, 37},
        {"webIpPing create", &webPing, smf::SIG_CREATE, {{0x100, addr}}, 37},
        {"systemPing create", &sysPing, smf::SIG_CREATE, {{0x100, u32(0)}, {0x101, addr}}, 37},
        {"systemWebPing create", &sysWebPing, smf::SIG_CREATE, {{0x100, u32(0)}, {0x101, addr}}, 37},
        {"ipTraceRt create", &trace, smf::SIG_CREATE, {{0x100, addr}}, 37},
        {"webIpTraceRt create", &webTrace, smf::SIG_CREATE, {{0x100, addr}}, 37},
        {"realmConfig modify", &realm, smf::SIG_MODIFY, {{0x100, u32(0)}, {0x103, u32(1)}}, 37},
        {"subscriberConfig modify", &subscriber, smf::SIG_MODIFY, {{0x100, u32(0)}, {0x103, u32(1)}}, 37},
        {"if_cfg remove", &lowerCfg, smf::SIG_DELETE, {{0x100, lower}}, 37},
        // What observes a row and needs nothing of the router accepts it.
        {"realmConfig create", &realm, smf::SIG_CREATE, {{0x100, u32(0)}}, 0},
        {"realmConfig remove", &realm, smf::SIG_DELETE, {{0x100, u32(0)}}, 0},
        {"subscriberConfig create", &subscriber, smf::SIG_CREATE, {{0x100, u32(0)}}, 0},
        {"subscriberConfig remove", &subscriber, smf::SIG_DELETE, {{0x100, u32(0)}}, 0},
        {"if_cfg create", &lowerCfg, smf::SIG_CREATE, {{0x100, lower}}, 0},
        {"if_cfg modify", &lowerCfg, smf::SIG_MODIFY, {{0x100, lower}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(*c.table, c.no, c.entries).error, c.error) << c.what;
  });
}

// The stacking result's refusal: its answer, its message and whether the
// lower interface is named in error.
class StackAnswers : public ipIfAddTable {
 public:
  explicit StackAnswers(em_Lib* lib) : ipIfAddTable(emh(lib), nullptr) {}
  uint32_t message() const { return reservedKind_ ? qprops_.msgid : 0; }
};

TEST_F(AgentTest, AStackingResultBecomesTheRefusalTheUserReads) {
  in_agent([&] {
    struct Case {
      uint32_t result;
      smf_err error;
      uint32_t message;
      bool lowerInError;
    } cases[] = {
        {LSTK_DONE, SMF_OK, 0, false},
        {LSTK_PENDING, SMF_OK, 0, false},
        {LSTK_PENDING | 5, SMF_OK, 0, false},
        {LSTK_NOT_FOUND, SMF_NO_SUCH_ROW, 0, false},
        {LSTK_CANNOT_CREATE_HIGHER, SMF_ERROR, 1, true},  // "Unable to create new interface."
        {LSTK_NOT_ALLOWED, SMF_ERROR, 2, true},           // "Connection not allowed."
        {LSTK_BUSY, SMF_ERROR, 3, true},                  // "Higher interface already connected. ..."
        {LSTK_TARGET_CONNECTED, SMF_ERROR, 7, true},      // "Interface already configured."
        {LSTK_IN_USE_LAG, SMF_ERROR, 4, true},            // "Interface already configured in a LAG."
        {LSTK_IN_USE_VLAN, SMF_ERROR, 5, true},           // "Interface already configured in a VLAN."
        {LSTK_IN_USE_IP, SMF_ERROR, 6, true},             // "... configured as an IP interface."
        {LSTK_IN_USE_MIRROR, SMF_ERROR, 18, true},        // "Ethernet port mirror observer cannot be stacked."
        {LSTK_NO_PEER_DESCR, SMF_ERROR, 0, true},
        {LSTK_NO_SUCH_IF, SMF_ERROR, 0, true},
    };
    for (const Case& c : cases) {
      StackAnswers t(lib);
      EXPECT_EQ(t.stackConnectResp(c.result), c.error) << std::hex << c.result;
      EXPECT_EQ(t.message(), c.message) << std::hex << c.result;
      EXPECT_EQ(t.isError(ipIfAddBaseTable::f_loLayer), c.lowerInError) << std::hex << c.result;
    }
  });
}

}  // namespace
