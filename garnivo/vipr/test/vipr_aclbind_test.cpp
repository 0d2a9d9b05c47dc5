// An IP interface's ACL bindings through the interface-ACL table, on the
// test board: what a binding refuses, the binding that is already there, the
// management port's bindings that need no hardware, the in-band binding that
// waits for its download, the interface removed with its bindings, and the
// stored bindings that come back at start-up before anything else is made.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ip_acl_vext.h"
#include "meta_lookup.h"
#include "vipr/vipr_tables_acl.h"
#include "vipr_board.h"
#include "vsa_peer.h"

using namespace viprtest;
using peers::smfw::kCreate;
using peers::smfw::kDelete;
using peers::smfw::kModify;

namespace {

constexpr uint32_t kIn = 1, kOut = 2;
constexpr uint32_t kMask24 = 0xFFFFFF00;
// The table's messages and ipIfAdd's.
constexpr uint32_t kMsgSet = 1, kMsgBadIntf = 3, kMsgNoIf = 4, kMsgInProgress = 5, kMsgHalFailure = 6;
constexpr uint32_t kMsgIfAclDelete = 14, kMsgIfAclAddrDelete = 15, kMsgIfAclPending = 16;
// The policy service's requests: rule add and removal, download bracket.
constexpr ose::SIGSELECT kRuleAdd = 0x12E0, kRuleRm = 0x12E2, kDownload = 0x12E4;

Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

struct AclBoard : ViprBoard {
  explicit AclBoard(uint8_t vRouter = 0, bool start = true) : ViprBoard(vRouter, kSimulated, false) {
    know(ip_acl_vext_document);
    if (start) begin();
  }
  void begin() {
    mgmt = b.start("ethMgmt");
    startIp();
    b.k.run_for(2000);
  }
  // VLAN <id> on a port, up, with an IP interface.
  LayerIfIndex vlanIf(uint32_t id, uint32_t portNumber) {
    EXPECT_EQ(makeVlan(id, portNumber).error, 0u) << id;
    EXPECT_EQ(addIf(vlanIndex(id)).error, 0u) << id;
    b.k.run_for(1000);
    return vlanIndex(id);
  }
  static std::vector<Entry> row(LayerIfIndex lower, uint32_t dir, const std::optional<std::string>& name) {
    std::vector<Entry> f{{0x100, u32(lower)}, {0x101, u32(dir)}};
    if (name) f.push_back({0x102, text(*name)});
    return f;
  }
  Answer bind(LayerIfIndex lower, uint32_t dir, const std::optional<std::string>& name, ose::SIGSELECT op = kCreate) {
    return request(op, "ip_if_acl_cfg", row(lower, dir, name));
  }
  Answer unbind(LayerIfIndex lower, uint32_t dir, const std::optional<std::string>& name = std::nullopt) {
    return request(kDelete, "ip_if_acl_cfg", row(lower, dir, name));
  }
  // A binding sent without waiting for its answer: the request id.
  uint32_t sendBind(LayerIfIndex lower, uint32_t dir, const std::string& name, ose::SIGSELECT op = kCreate,
                    uint16_t flags = 0) {
    peers::MgmtRequest r;
    r.op = op;
    r.flags = flags;
    r.table = "ip_if_acl_cfg";
    r.fields = row(lower, dir, name);
    r.sub_realm = realm;
    return app.send(r);
  }
  // The stored binding of the interface and direction: its ACL's name, none.
  std::optional<std::string> storedName(LayerIfIndex lower, uint32_t dir) const {
    for (const auto& r : stored("ip_if_acl_cfg")) {
      if (word(r, 0x100) != lower || word(r, 0x101) != dir) continue;
      for (const Entry& e : r)
        if (e.tag == 0x102) return std::string(e.value.begin(), e.value.end() - (e.value.empty() ? 0 : 1));
      return std::string();
    }
    return std::nullopt;
  }
  size_t policyRequests() const { return b.hal.count(kRuleAdd) + b.hal.count(kRuleRm) + b.hal.count(kDownload); }
  // Downloads the policy service has ended (applying, completed or failed).
  size_t downloads() const { return b.hal.state().downloads.size(); }

  ose::PROCESS mgmt = 0;
};

}  // namespace

// The handlers' message numbers name the table's messages, with their texts.
TEST(ViprAclBind, TheMessagesAreTheTablesOwn) {
  const emtest::MessageCase cases[] = {
      {"ip_if_acl_cfg", IFACL_SET, "ERR_ACL_SET", "ACL already set on this interface."},
      {"ip_if_acl_cfg", IFACL_MGMT, "ERR_ACL_MGMT", "ACL cannot be created on management interface."},
      {"ip_if_acl_cfg", IFACL_BAD_INTF, "ERR_BAD_INTF", "Cannot create ACL on this type of interface."},
      {"ip_if_acl_cfg", IFACL_NO_IF, "ERR_ACL_NO_IF", "Interface must be created before ACL can be applied to it."},
      {"ip_if_acl_cfg", IFACL_DOWNLOAD_IN_PROGRESS, "DOWNLOAD_IN_PROGRESS",
       "An ACL update initiated by another management application is in progress."},
      {"ip_if_acl_cfg", IFACL_HAL_FAILURE, "HAL_FAILURE", "Number or complexity of access list rules too great."},
  };
  emtest::expect_messages(ip_acl_vext_document, cases);
  const em_TableMeta* t = emtest::find_table(ip_acl_vext_document, "ip_if_acl_cfg");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->props->keyCount, 2u);
  EXPECT_EQ(t->messageCount, std::size(cases));
}

// What every binding refuses before it looks at an ACL, and the answer to
// a binding that is there already.
TEST(ViprAclBind, RefusedBindingsAnswerTheirMessageAndChangeNothing) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  const LayerIfIndex lo = lii_make(lid_make(LT_LOOPBACK, v.vr), 0);
  ASSERT_EQ(v.addIf(lo).error, 0u);
  VsaPeer vsa(v.b, v.vr);
  ASSERT_EQ(v.addIf(vsa.index()).error, 0u);
  v.b.k.run_for(1000);
  ASSERT_NE(vsa.dnlink(), nullptr);
  // The IP interface over it is known by the service-address layer's downlink.
  const LayerIfIndex overVsa = vsa.dnlink()->lif_ifIndex;
  ASSERT_EQ(v.bind(vlan, kIn, "blocklist").error, 0u);
  const size_t before = v.policyRequests();
  struct Case {
    const char* what;
    LayerIfIndex lower;
    uint32_t dir;
    std::optional<std::string> name;
    uint32_t error, message;
    std::vector<uint32_t> inError;
  };
  const Case cases[] = {
      {"a second binding of a direction", vlan, kIn, "other", 38, kMsgSet, {}},
      {"the loopback interface", lo, kIn, "blocklist", 35, kMsgBadIntf, {0}},
      {"a service-address layer's interface", overVsa, kOut, "blocklist", 35, kMsgBadIntf, {0}},
      {"no name", vlan, kOut, std::nullopt, 35, 0, {2}},
      {"an empty name", vlan, kOut, "", 35, 0, {2}},
      {"a direction that is neither", vlan, 3, "blocklist", 35, 0, {1}},
      {"no interface on the lower one", ViprBoard::vlanIndex(30), kIn, "blocklist", 37, kMsgNoIf, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.bind(c.lower, c.dir, c.name);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.inError, c.inError);
  }
  EXPECT_EQ(v.policyRequests(), before);
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("blocklist"));
  EXPECT_EQ(v.storedName(vlan, kOut), std::nullopt);
  EXPECT_EQ(v.storedName(lo, kIn), std::nullopt);
  EXPECT_EQ(v.storedName(overVsa, kOut), std::nullopt);
  for (ose::SIGSELECT op : {kModify, kDelete}) {
    Answer a = v.request(op, "ip_if_acl_cfg", AclBoard::row(vlan, 3, "blocklist"));
    EXPECT_EQ(a.error, 35u) << op;
    EXPECT_EQ(a.inError, std::vector<uint32_t>{1}) << op;
  }
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("blocklist"));
}

// Binding by name: the same name again is no change and never reaches the
// policy service; a name that is only the start of the bound one's is
// another ACL and replaces it; unbinding names the ACL that is bound.
TEST(ViprAclBind, TheSameNameIsNoChangeAndAPrefixIsAnotherAcl) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  ASSERT_EQ(v.bind(vlan, kOut, "blocklist").error, 0u);
  struct Case {
    const char* what;
    std::string name;
    bool reachesHal;
  };
  const Case cases[] = {
      {"the bound ACL again", "blocklist", false},
      {"a prefix of its name", "block", true},
      {"the prefix again", "block", false},
      {"the longer name back", "blocklist", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = v.policyRequests();
    EXPECT_EQ(v.bind(vlan, kOut, c.name, kModify).error, 0u);
    EXPECT_EQ(v.policyRequests() > before, c.reachesHal);
    EXPECT_EQ(v.storedName(vlan, kOut), std::optional<std::string>(c.name));
  }
  Answer wrong = v.unbind(vlan, kOut, "block");
  EXPECT_EQ(wrong.error, 35u);
  EXPECT_EQ(wrong.inError, std::vector<uint32_t>{2});
  EXPECT_TRUE(v.storedName(vlan, kOut));
  EXPECT_EQ(v.unbind(vlan, kOut, "blocklist").error, 0u);
  EXPECT_EQ(v.storedName(vlan, kOut), std::nullopt);
  EXPECT_EQ(v.unbind(vlan, kOut).error, 37u);
}

// An in-band binding runs a download: its answer waits for the policy
// service's statistics to report it completed, or failed.
TEST(ViprAclBind, AnInBandBindingIsAnsweredWhenItsDownloadEnds) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  v.b.hal.set_download_polls(3);
  const uint32_t id = v.sendBind(vlan, kIn, "blocklist");
  v.b.k.run_for(1500);
  EXPECT_FALSE(v.app.answer(id, 0)) << "answered before the download completed";
  EXPECT_GE(v.b.hal.count(kDownload), 1u);
  auto done = v.app.answer(id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0u);
  EXPECT_EQ(ViprBoard::number(*done, 0x100), std::optional<uint64_t>(vlan));
  EXPECT_EQ(ViprBoard::number(*done, 0x101), std::optional<uint64_t>(kIn));
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("blocklist"));

  v.b.hal.fail_downloads(1);
  Answer failed = v.bind(vlan, kOut, "blocklist");
  v.b.k.run_for(5000);
  EXPECT_EQ(failed.error, 36u);
  EXPECT_EQ(failed.message, kMsgHalFailure);
  EXPECT_EQ(v.storedName(vlan, kOut), std::nullopt);
  // The operation is over and left no binding: the next binding runs.
  EXPECT_EQ(v.bind(vlan, kOut, "blocklist").error, 0u);
  EXPECT_EQ(v.unbind(vlan, kIn, "blocklist").error, 0u);

  // A requester that takes pushed lines hears the download's progress, then
  // the result as the last line.
  const uint32_t pushed = v.sendBind(vlan, kIn, "blocklist", kCreate, peers::smfw::kPushWanted);
  auto elsewhere = v.app.answer(pushed, 2000);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->error, 5u);
  size_t lines = 0;
  std::optional<peers::PushLine> line;
  while ((line = v.app.take_push(5000)) && !line->final) ++lines;
  ASSERT_TRUE(line);
  EXPECT_EQ(line->error, 0u);
  EXPECT_GE(lines, 1u);
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("blocklist"));
}

// While an in-band download runs, another in-band change is refused with
// message 5; the management port's bindings need no hardware and are done at
// once, and leave the running download to answer its own request.
TEST(ViprAclBind, DuringADownloadOnlyTheManagementPortsBindingsGoOn) {
  AclBoard v;
  const LayerIfIndex vlan10 = v.vlanIf(10, 5);
  const LayerIfIndex vlan20 = v.vlanIf(20, 6);
  const LayerIfIndex port = v.mgmtIndex();
  v.b.hal.set_download_polls(4);
  const uint32_t id = v.sendBind(vlan10, kIn, "blocklist");
  v.b.k.run_for(500);
  ASSERT_FALSE(v.app.answer(id, 0));
  Answer refused = v.bind(vlan20, kIn, "blocklist");
  EXPECT_EQ(refused.error, 42u);
  EXPECT_EQ(refused.message, kMsgInProgress);
  const size_t before = v.policyRequests();
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    uint32_t dir;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"bind inbound", kCreate, kIn, "mgmtlist"},
      {"bind outbound", kCreate, kOut, "mgmtlist"},
      {"rebind outbound", kModify, kOut, "otherlist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(v.bind(port, c.dir, c.name, c.op).error, 0u);
    EXPECT_EQ(v.storedName(port, c.dir), c.name);
  }
  EXPECT_EQ(v.unbind(port, kIn).error, 0u);
  EXPECT_EQ(v.storedName(port, kIn), std::nullopt);
  EXPECT_EQ(v.policyRequests(), before);
  auto done = v.app.answer(id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0u);
  EXPECT_EQ(ViprBoard::number(*done, 0x100), std::optional<uint64_t>(vlan10));
  EXPECT_EQ(v.storedName(vlan10, kIn), std::optional<std::string>("blocklist"));
}

// An interface goes with its bindings, their stored rows with them: at once
// on the management port, after the download that takes the rules out of the
// hardware on an in-band one; while another download runs it stays.
TEST(ViprAclBind, AnInterfaceIsRemovedWithItsBindings) {
  AclBoard v;
  const LayerIfIndex vlan10 = v.vlanIf(10, 5);
  const LayerIfIndex vlan20 = v.vlanIf(20, 6);
  const LayerIfIndex port = v.mgmtIndex();
  ASSERT_EQ(v.bind(port, kIn, "mgmtlist").error, 0u);
  ASSERT_EQ(v.bind(vlan10, kIn, "blocklist").error, 0u);
  ASSERT_EQ(v.bind(vlan10, kOut, "blocklist").error, 0u);
  ASSERT_EQ(v.bind(vlan20, kOut, "blocklist").error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 1, 1), kMask24).error, 0u);

  // Another download runs: the in-band interface stays with its bindings.
  v.b.hal.set_download_polls(4);
  const uint32_t id = v.sendBind(vlan20, kIn, "blocklist");
  v.b.k.run_for(500);
  Answer pending = v.rmIf(vlan10);
  EXPECT_EQ(pending.error, 42u);
  EXPECT_EQ(pending.message, kMsgIfAclPending);
  EXPECT_TRUE(v.storedName(vlan10, kIn));
  ASSERT_TRUE(v.app.answer(id, 10000));

  // While an in-band interface's bindings leave the hardware, a binding on
  // the management port is done at once and leaves that removal its answer.
  v.b.hal.set_download_polls(3);
  peers::MgmtRequest rm;
  rm.op = kDelete;
  rm.table = "ipIfAdd";
  rm.fields = {{0x100, u32(vlan20)}};
  rm.sub_realm = v.realm;
  const uint32_t removing = v.app.send(rm);
  v.b.k.run_for(500);
  ASSERT_FALSE(v.app.answer(removing, 0));
  EXPECT_EQ(v.bind(port, kOut, "mgmtlist").error, 0u);
  auto removed = v.app.answer(removing, 10000);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->error, 0u);
  EXPECT_EQ(ViprBoard::answerOf(removed).message, kMsgIfAclDelete);
  for (uint32_t dir : {kIn, kOut}) EXPECT_EQ(v.storedName(vlan20, dir), std::nullopt) << dir;

  struct Case {
    const char* what;
    LayerIfIndex lower;
    uint32_t message;
  };
  const Case cases[] = {
      {"the management port", port, kMsgIfAclDelete},
      {"an in-band interface with an address", vlan10, kMsgIfAclAddrDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.rmIf(c.lower);
    EXPECT_EQ(a.error, 0u);
    EXPECT_EQ(a.message, c.message);
    for (uint32_t dir : {kIn, kOut}) EXPECT_EQ(v.storedName(c.lower, dir), std::nullopt) << dir;
    EXPECT_EQ(v.bind(c.lower, kIn, "blocklist").message, kMsgNoIf);
  }
}

// Stored bindings replay at start-up; while a replayed in-band binding
// downloads, management creates wait, and run once the download completed
// or failed.
TEST(ViprAclBind, AReplayedBindingHoldsBackCreatesUntilItsDownloadEnds) {
  using State = peers::HalDownload::State;
  for (State end : {State::Completed, State::Failed}) {
    SCOPED_TRACE(end == State::Completed ? "completed" : "failed");
    AclBoard v(0, false);
    ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
    const LayerIfIndex vlan = ViprBoard::vlanIndex(10);
    ASSERT_TRUE(v.b.broker.store_row("ipIfAdd", {{0x100, u32(vlan)}}, v.realm));
    ASSERT_TRUE(v.b.broker.store_row("ip_if_acl_cfg", AclBoard::row(vlan, kIn, "blocklist"), v.realm));
    v.b.hal.set_download_polls(5);
    if (end == State::Failed) v.b.hal.fail_downloads(1);
    v.begin();
    ASSERT_GE(v.b.hal.count(kDownload), 1u);
    ASSERT_EQ(v.downloads(), 1u);
    ASSERT_EQ(v.b.hal.state().downloads.begin()->second.state, State::Applying);
    peers::MgmtRequest r;
    r.op = kCreate;
    r.table = "ipIfAddr";
    r.fields = ViprBoard::addrFields(vlan, ip4(10, 1, 1, 1), kMask24);
    r.sub_realm = v.realm;
    const uint32_t id = v.app.send(r);
    v.b.k.run_for(1000);
    EXPECT_FALSE(v.app.answer(id, 0)) << "a create ran during the replayed download";
    auto a = v.app.answer(id, 10000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(v.b.hal.state().downloads.begin()->second.state, end);
    // Bound after a completed download, not after a failed one.
    EXPECT_EQ(v.bind(vlan, kIn, "blocklist").error, end == State::Completed ? 38u : 0u);
  }
}

// A list replaced on an interface by a disabled one: the old list's rules
// still leave the hardware, and the request waits for that, then is
// answered; the interface keeps the disabled list.
TEST(ViprAclBind, ReplacingAListByADisabledOneIsAnsweredOnceTheOldRulesAreOut) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  ASSERT_EQ(v.bind(vlan, kIn, "blocklist").error, 0u);
  auto rules = [&] {
    size_t n = 0;
    for (const auto& [handle, r] : v.b.hal.state().rules) n += r.vRouter == v.vr;
    return n;
  };
  ASSERT_EQ(rules(), 1u);
  ASSERT_EQ(v.request(kCreate, "ip_acl_cfg", {{0x100, named("off")}, {0x101, Bytes{0}}}).error, 0u);
  v.b.hal.set_download_polls(3);
  const uint32_t id = v.sendBind(vlan, kIn, "off", kModify);
  v.b.k.run_for(1500);
  EXPECT_FALSE(v.app.answer(id, 0)) << "answered before the old rules were out";
  auto done = v.app.answer(id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0u);
  EXPECT_EQ(rules(), 0u);
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("off"));
  // Nothing is held: the next change goes through.
  EXPECT_EQ(v.bind(vlan, kOut, "blocklist").error, 0u);
  EXPECT_EQ(rules(), 1u);
}

// An interface whose inbound list must leave the hardware while its
// outbound one is disabled: the removal goes on past the outbound unbinding,
// which needs no download, and is answered with both rows gone.
TEST(ViprAclBind, AnInterfaceWithADisabledOutboundListIsRemovedOnceItsInboundRulesAreOut) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  ASSERT_EQ(v.bind(vlan, kIn, "blocklist").error, 0u);
  ASSERT_EQ(v.request(kCreate, "ip_acl_cfg", {{0x100, named("off")}, {0x101, Bytes{0}}}).error, 0u);
  ASSERT_EQ(v.bind(vlan, kOut, "off").error, 0u);
  peers::MgmtRequest rm;
  rm.op = kDelete;
  rm.table = "ipIfAdd";
  rm.fields = {{0x100, u32(vlan)}};
  rm.sub_realm = v.realm;
  auto removed = v.app.answer(v.app.send(rm), 10000);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->error, 0u);
  for (uint32_t dir : {kIn, kOut}) EXPECT_EQ(v.storedName(vlan, dir), std::nullopt) << dir;
  EXPECT_EQ(v.bind(vlan, kIn, "blocklist").message, kMsgNoIf);
  // The next change goes through.
  const LayerIfIndex other = v.vlanIf(20, 6);
  EXPECT_EQ(v.bind(other, kIn, "blocklist").error, 0u);
}

// A session that ends its conversation while its binding downloads takes no
// more progress: the download ends failed there instead of running on for
// nobody, leaves no rule in the hardware and no binding, and the next
// change is taken.
TEST(ViprAclBind, ASessionGoneMidDownloadEndsItFailed) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  v.b.hal.set_download_polls(6);
  const uint32_t id = v.sendBind(vlan, kIn, "blocklist", kCreate, peers::smfw::kPushWanted);
  auto elsewhere = v.app.answer(id, 2000);
  ASSERT_TRUE(elsewhere);
  ASSERT_EQ(elsewhere->error, 5u);
  auto dot = v.app.take_push(5000, true);
  ASSERT_TRUE(dot);
  EXPECT_FALSE(dot->final);
  v.b.k.run_for(3000);
  size_t rules = 0;
  for (const auto& [handle, r] : v.b.hal.state().rules) rules += r.vRouter == v.vr;
  EXPECT_EQ(rules, 0u);
  EXPECT_EQ(v.storedName(vlan, kIn), std::nullopt);
  v.b.hal.set_download_polls(1);
  EXPECT_EQ(v.bind(vlan, kIn, "blocklist").error, 0u);
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("blocklist"));
}

// Without the policy agent no rule can be sent: the binding is refused at
// once with the hardware message, nothing of it stays, and once the agent is
// back the same binding is made.
TEST(ViprAclBind, ABindingWhoseRulesCannotBeSentIsRefusedAndLeavesNothing) {
  AclBoard v;
  const LayerIfIndex vlan = v.vlanIf(10, 5);
  v.b.hal.kill("HALAGENT_POLICY");
  v.b.k.run_for(1000);
  Answer refused = v.bind(vlan, kIn, "blocklist");
  EXPECT_EQ(refused.error, 36u);
  EXPECT_EQ(refused.message, kMsgHalFailure);
  EXPECT_EQ(v.storedName(vlan, kIn), std::nullopt);
  v.b.hal.restart("HALAGENT_POLICY");
  v.b.k.run_for(1000);
  EXPECT_EQ(v.bind(vlan, kIn, "blocklist").error, 0u);
  EXPECT_EQ(v.storedName(vlan, kIn), std::optional<std::string>("blocklist"));
}
