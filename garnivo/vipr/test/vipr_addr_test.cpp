// The interface and address rules of the IP layer, as tables: each input with
// the answer, message and fields in error it gets, over a router's interfaces
// given as data.
#include "vipr/vipr_addr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ip_vext.h"
#include "meta_lookup.h"

namespace {

// The unsigned parameters keep the shift of the first octet well defined: ip(10, 1, 1, 1) is
// 0x0A010101. Octets are not masked, so a value over 255 would spill into its neighbour.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// Index of a whole layer, with the part below the layer id left at 0; the downlink row further
// down ORs a value into that part.
constexpr LayerIfIndex layer(LayerType t, uint32_t instance) { return lii_make(lid_make(t, instance), 0); }
// Physical ports carry their place in the index: type from bit 28, slot from bit 24, port from bit
// 16. Slot 2, port 5 gives 0x02050000 below the type; a slot over 15 would run into the type bits.
constexpr LayerIfIndex port(LayerType t, uint32_t slot, uint32_t p) { return t << 28 | slot << 24 | p << 16; }

const LayerIfIndex kVlan10 = layer(LT_VLAN, 10), kVlan20 = layer(LT_VLAN, 20), kVlan30 = layer(LT_VLAN, 30);
const LayerIfIndex kMgmt = port(LT_ETHMGMT, 1, 1), kVsa = layer(LT_VSA, 1);
const uint32_t k24 = 0xFFFFFF00, k16 = 0xFFFF0000, k8 = 0xFF000000, k31 = 0xFFFFFFFE;

// Verdicts are compared whole, so a row that expects acceptance also fails if the answer carries a
// stray message or field bit.
ViprVerdict ok() { return {}; }
// Message 0 is for refusals that only flag a field. Fields are bits, so two fields in error are
// ORed together.
ViprVerdict err(uint32_t msg, uint32_t fields, smf_err e = SMF_ERROR) { return {e, msg, fields}; }

std::string show(const ViprVerdict& v) {
  return "err " + std::to_string(v.err) + " msg " + std::to_string(v.msg) + " fields " + std::to_string(v.fields);
}

// The call is stored and not made until check() runs it, so whatever a row captures by reference
// must outlive that call.
struct Case {
  const char* what;
  std::function<ViprVerdict()> run;
  ViprVerdict want;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the label tells which
// row failed.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ViprVerdict got = c.run();
    EXPECT_EQ(got, c.want) << c.what << ": got " << show(got) << ", want " << show(c.want);
  }
}

// vlan.10 10.1.1.1/24, vlan.20 10.2.0.1/16, an address-less vsa interface, and one router address.
struct Router {
  ViprIfList ifs{{kVlan10, {{ip(10, 1, 1, 1), k24}}}, {kVlan20, {{ip(10, 2, 0, 1), k16}}}, {kVsa, {}}};
  std::vector<uint32_t> rtrAddrs{ip(10, 9, 9, 9)};

  // Builds a new row for each call and does not append it to ifs, so the rows of a table do not
  // build on each other's addresses.
  ViprVerdict add(LayerIfIndex lower, uint32_t addr, uint32_t mask, bool snmpVirt = false) {
    ViprAddrRow row{lower, addr, true, mask, snmpVirt};
    return vipr_checkNewIfAddr(row, ifs, rtrAddrs);
  }
};

TEST(ViprAddr, AddressChecksAnswerAsTheTableSays) {
  // Both values are captured by copy, because the inner lambda runs after val has returned.
  auto val = [](uint32_t a, uint32_t m) { return [=] { return vipr_valIfAddr(a, m); }; };
  const ViprVerdict reserved = err(IPIFADDR_ADDR_RESERVED, VIPR_F_IPADDR);
  const ViprVerdict hostZero = err(IPIFADDR_HOST_ZERO, VIPR_F_IPADDR);
  const ViprVerdict badMask = err(0, VIPR_F_NETMASK);
  // The /30 row has host bits 3 of 3, hence a broadcast, while a /31 has just two ends and both
  // are usable. Address 0 also has an empty host part, yet it answers reserved, so that test must
  // come before the host-zero one. The rows for 247 and 248 pin the upper edge of the reserved
  // range.
  check({
      {"host zero", val(ip(10, 1, 1, 0), k24), hostZero},
      {"subnet broadcast /24", val(ip(10, 1, 1, 255), k24), reserved},
      {"subnet broadcast /30", val(ip(10, 1, 1, 3), 0xFFFFFFFC), reserved},
      {"/31 all-ones host", val(ip(10, 1, 1, 255), k31), ok()},
      {"/31 zero host, the link's other end", val(ip(10, 1, 1, 254), k31), ok()},
      {"class A mask", val(ip(10, 0, 0, 1), k8), ok()},
      {"holes in the mask", val(ip(10, 0, 0, 1), 0xFF00FF00), badMask},
      {"mask 0", val(ip(10, 0, 0, 1), 0), badMask},
      {"host mask", val(ip(10, 0, 0, 1), 0xFFFFFFFF), badMask},
      {"multicast", val(ip(224, 1, 1, 1), k8), reserved},
      {"240", val(ip(240, 0, 0, 1), k8), reserved},
      {"247", val(ip(247, 255, 0, 1), k8), reserved},
      {"loopback net", val(ip(127, 0, 0, 1), k8), reserved},
      {"address 0", val(0, k8), reserved},
      {"248 is past the reserved range", val(ip(248, 0, 0, 1), k8), ok()},
  });
}

TEST(ViprAddr, ANewAddressIsUniqueAcrossInterfaces) {
  Router r;
  // The router is captured by reference, the row's values by copy; r is declared first and lives
  // until check() is done.
  auto add = [&r](LayerIfIndex l, uint32_t a, uint32_t m, bool snmp = false) {
    return [&r, l, a, m, snmp] { return r.add(l, a, m, snmp); };
  };
  check({
      {"same /24 on another interface", add(kVlan20, ip(10, 1, 1, 2), k24),
       err(IPIFADDR_DUP_SUBNET, VIPR_F_IPADDR | VIPR_F_NETMASK)},
      {"same /24 on the same lower layer", add(kVlan10, ip(10, 1, 1, 2), k24), ok()},
      {"overlapping /16 on another interface", add(kVlan30, ip(10, 1, 0, 1), k16), ok()},
      {"interface address in use", add(kVlan20, ip(10, 1, 1, 1), k8), err(IPIFADDR_ADDR_IN_USE, VIPR_F_IPADDR)},
      {"router address in use", add(kVlan30, ip(10, 9, 9, 9), k24), err(IPIFADDR_ADDR_IN_USE, VIPR_F_IPADDR)},
      {"validation comes first", add(kVlan20, ip(10, 1, 1, 0), k24), err(IPIFADDR_HOST_ZERO, VIPR_F_IPADDR)},
      {"managed vRouter off the management port", add(kVlan30, ip(10, 3, 3, 3), k24, true),
       err(IPIFADDR_ONLY_ETHMGMT_SNMP_MANAGEABLE, VIPR_F_SNMPVIRT)},
      {"managed vRouter on the management port", add(kMgmt, ip(10, 3, 3, 3), k24, true), ok()},
      {"a vsa interface takes no address", add(kVsa, ip(10, 5, 5, 5), k24),
       err(IPIFADDR_BAD_INTF, 0, SMF_NO_SUCH_ROW)},
  });
}

TEST(ViprAddr, AnAbsentMaskTakesTheClassMask) {
  struct Mask {
    uint32_t addr, mask;
    ViprVerdict want;
  } cases[] = {
      {ip(172, 16, 1, 1), k16, ok()},
      {ip(192, 168, 1, 1), k24, ok()},
      {ip(10, 1, 2, 3), k8, ok()},
      {ip(225, 1, 1, 1), 0, err(0, VIPR_F_NETMASK)},
  };
  Router r;
  // With no interfaces left, no address or subnet can clash and the answer rests on the mask.
  r.ifs.clear();
  for (const Mask& c : cases) {
    ViprAddrRow row{kVlan10, c.addr, false, 0, false};
    EXPECT_EQ(vipr_checkNewIfAddr(row, r.ifs, r.rtrAddrs), c.want) << std::hex << c.addr;
    // Holds for the refused row too: the mask is marked present before the verdict is reached.
    EXPECT_TRUE(row.netMaskPresent) << std::hex << c.addr;
    EXPECT_EQ(row.netMask, c.mask) << std::hex << c.addr;
  }
}

TEST(ViprAddr, InterfaceKindsConfirmationAndTtl) {
  // The first two sites differ in the last flag alone, so the management port rows show that it
  // lifts the restriction; the third shows that router 0 needs no such exception.
  const ViprSite board{2, layer(LT_IP, 2), false}, sim{2, layer(LT_IP, 2), true}, mgmtVr{0, layer(LT_IP, 0), false};
  auto lower = [](LayerIfIndex l, ViprIfTable t, ViprSite s) { return [=] { return vipr_checkLower(l, t, s); }; };
  const auto add = ViprIfTable::IpIfAdd, addr = ViprIfTable::IpIfAddr;
  // Inband interfaces only, a VLAN and an Ethernet port; the next list puts a management port
  // beside a VLAN.
  const ViprIfList np{{kVlan10, {}}, {port(LT_ETH, 2, 5), {}}};
  const ViprIfList mixed{{kVlan10, {}}, {kMgmt, {}}};
  auto confirm = [](LayerIfIndex l, ViprIfTable t, const ViprIfList& ifs, bool replayed, bool fwd, bool yes) {
    return [=] { return vipr_confirmCreate(l, t, ifs, replayed, fwd, yes); };
  };
  auto ttl = [](uint32_t v) { return [=] { return vipr_valTtl(v); }; };
  // The same fault has a message number of its own per table, so several rows come in an ipIfAdd
  // and an ipIfAddr form. The question is asked only if the new interface would put management and
  // inband ports side by side, after the replay, on a forwarding router and without a
  // confirmation; the later rows drop one of these conditions at a time.
  check({
      {"eth port 0", lower(port(LT_ETH, 2, 0), add, board), err(0, VIPR_F_LOLAYER)},
      {"eth port 5", lower(port(LT_ETH, 2, 5), add, board), ok()},
      {"management port in vRouter 2 (ipIfAdd)", lower(kMgmt, add, board),
       err(IPIFADD_MGMT_ONLY_MGMT, VIPR_F_LOLAYER)},
      {"management port in vRouter 2 (ipIfAddr)", lower(kMgmt, addr, board),
       err(IPIFADDR_MGMT_ONLY_MGMT, VIPR_F_LOLAYER)},
      {"management port in vRouter 2, simulated", lower(kMgmt, add, sim), ok()},
      {"management port in vRouter 0", lower(kMgmt, add, mgmtVr), ok()},
      {"another router's loopback", lower(layer(LT_LOOPBACK, 3), add, board), err(0, VIPR_F_LOLAYER)},
      {"own loopback", lower(layer(LT_LOOPBACK, 2), add, board), ok()},
      {"own router (ipIfAdd)", lower(layer(LT_IP, 2), add, board), err(IPIFADD_OWN_VROUTER, VIPR_F_LOLAYER)},
      {"own router (ipIfAddr)", lower(layer(LT_IP, 2), addr, board), err(IPIFADDR_OWN_VROUTER, VIPR_F_LOLAYER)},
      {"another router", lower(layer(LT_IP, 3), add, board), ok()},
      {"another router's downlink", lower(layer(LT_IP, 3) | lifid_make(LIF_DNLINK, 1), add, board),
       err(0, VIPR_F_LOLAYER)},
      {"management port beside inband ports", confirm(kMgmt, add, np, true, true, false),
       err(IPIFADD_CONFIRM_CREATE, 0, SMF_QUESTION)},
      {"inband port beside a management port", confirm(port(LT_ETH, 2, 6), addr, mixed, true, true, false),
       err(IPIFADDR_CONFIRM_CREATE, 0, SMF_QUESTION)},
      {"lag beside a management port", confirm(layer(LT_LAG, 1), add, mixed, true, true, false),
       err(IPIFADD_CONFIRM_CREATE, 0, SMF_QUESTION)},
      {"confirmed", confirm(kMgmt, add, np, true, true, true), ok()},
      {"inband beside inband only", confirm(kVlan20, add, np, true, true, false), ok()},
      {"loopback beside both kinds", confirm(layer(LT_LOOPBACK, 2), add, mixed, true, true, false), ok()},
      {"not forwarding", confirm(kMgmt, add, np, true, false, false), ok()},
      {"before the replay", confirm(kMgmt, add, np, false, true, false), ok()},
      {"TTL 0", ttl(0), err(0, VIPR_F_TTL)},
      {"TTL 256", ttl(256), err(0, VIPR_F_TTL)},
      {"TTL 1", ttl(1), ok()},
      {"TTL 255", ttl(255), ok()},
  });
  // Five interfaces, but the counts add up to four: the VLAN and the lag are the two inband ones,
  // and the vsa interface falls in no group.
  const ViprIfList all{{kVlan10, {}}, {kMgmt, {}}, {layer(LT_IP, 3), {}}, {layer(LT_LAG, 1), {}}, {kVsa, {}}};
  EXPECT_EQ(vipr_numEthMgmtIntf(all), 1u);
  EXPECT_EQ(vipr_numIrIntf(all), 1u);
  EXPECT_EQ(vipr_numEthNpIntf(all), 2u);
}

TEST(ViprAddr, LookupsOverAllInterfaces) {
  const IpIfAddr wide{ip(10, 1, 1, 1), k16}, narrow{ip(10, 1, 1, 2), k24}, p2p{ip(10, 7, 7, 0), k31};
  // Either order: the longer prefix wins, not the first found.
  for (const ViprIfList& ifs : {ViprIfList{{kVlan10, {wide}}, {kVlan20, {narrow, p2p}}},
                                ViprIfList{{kVlan20, {narrow, p2p}}, {kVlan10, {wide}}}}) {
    const IpIfAddr* rec = nullptr;
    const ViprIfAddrs* i = vipr_matchIfAddr(ifs, ip(10, 1, 1, 5), &rec);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->lower, kVlan20);
    EXPECT_EQ(rec->address, narrow.address);
    EXPECT_EQ(vipr_matchIfAddr(ifs, ip(10, 1, 9, 9))->lower, kVlan10);
    EXPECT_EQ(vipr_matchIfAddr(ifs, ip(11, 0, 0, 1)), nullptr);

    EXPECT_EQ(vipr_locDirBcast(ifs, ip(10, 1, 1, 255))->lower, kVlan20);
    EXPECT_EQ(vipr_locDirBcast(ifs, ip(10, 1, 255, 255))->lower, kVlan10);
    EXPECT_EQ(vipr_locDirBcast(ifs, ip(10, 7, 7, 1)), nullptr);  // a /31 has no broadcast

    const LayerId skip = lii_layerId(kVlan20);
    EXPECT_EQ(vipr_findIfSubnet(ifs, ip(10, 1, 1, 9), k24)->lower, kVlan20);
    EXPECT_EQ(vipr_findIfSubnet(ifs, ip(10, 1, 1, 9), k24, nullptr, &skip), nullptr);
    EXPECT_EQ(vipr_findIfAddr(ifs, ip(10, 7, 7, 0), &rec)->lower, kVlan20);
    // rec still pointed at the /24 record from the match above, so the /31 mask shows that this
    // lookup set it anew.
    EXPECT_EQ(rec->mask, k31);
    EXPECT_NE(vipr_locSubnet(ifs, ip(10, 1, 200, 1)), nullptr);

    const std::vector<uint32_t> rtr{ip(10, 9, 9, 9)};
    // These answers are plain codes, not verdicts. A clash with a router address and one with an
    // interface address share a code, while the loopback net has another.
    EXPECT_EQ(vipr_checkRtrAddr(ip(10, 9, 9, 9), ifs, rtr), 0x30000u);
    EXPECT_EQ(vipr_checkRtrAddr(ip(10, 1, 1, 2), ifs, rtr), 0x30000u);
    EXPECT_EQ(vipr_checkRtrAddr(ip(127, 0, 0, 1), ifs, rtr), 0x40000u);
    EXPECT_EQ(vipr_checkRtrAddr(ip(10, 9, 9, 8), ifs, rtr), 0u);
  }
}

// The numbers the rules answer with name these messages in the schema document.
TEST(ViprAddr, MessageNumbersNameTheSchemasMessages) {
  // The table name is part of the key, since both tables have messages of the same name, such as
  // CONFIRM_CREATE. The tests above compare constants with constants and would not notice a number
  // that drifted from the schema.
  const emtest::MessageCase cases[] = {
      {"ipIfAdd", IPIFADD_MGMT_ONLY_MGMT, "ERR_MGMT_ONLY_MGMT"},
      {"ipIfAdd", IPIFADD_ADDR_DELETE, "WARN_IP_ADDR_DELETE"},
      {"ipIfAdd", IPIFADD_LOLAYER_FIRST, "ERR_IP_LOLAYER_FIRST"},
      {"ipIfAdd", IPIFADD_CONFIRM_CREATE, "CONFIRM_CREATE"},
      {"ipIfAdd", IPIFADD_OWN_VROUTER, "ERR_OWN_VROUTER"},
      {"ipIfAdd", IPIFADD_ACLGROUP_DELETE, "WARN_IP_ACLGROUP_DELETE"},
      {"ipIfAdd", IPIFADD_ACLGROUP_ADDR_DELETE, "WARN_IP_ACLGROUP_ADDR_DELETE"},
      {"ipIfAdd", IPIFADD_ACL_PENDING, "ERR_IP_ACL_PENDING"},
      {"ipIfAddr", IPIFADDR_ADDR_IN_USE, "ERR_ADDR_IN_USE"},
      {"ipIfAddr", IPIFADDR_ADDR_RESERVED, "ERR_ADDR_RESERVED"},
      {"ipIfAddr", IPIFADDR_HOST_ZERO, "ERR_HOST_ZERO"},
      {"ipIfAddr", IPIFADDR_DUP_SUBNET, "ERR_DUP_SUBNET"},
      {"ipIfAddr", IPIFADDR_ADDR_UNKNOWN, "ERR_ADDR_UNKNOWN"},
      {"ipIfAddr", IPIFADDR_BAD_INTF, "ERR_BAD_INTF"},
      {"ipIfAddr", IPIFADDR_MGMT_ONLY_MGMT, "ERR_MGMT_ONLY_MGMT"},
      {"ipIfAddr", IPIFADDR_OWN_VROUTER, "ERR_OWN_VROUTER"},
      {"ipIfAddr", IPIFADDR_CONFIRM_CREATE, "CONFIRM_CREATE"},
      {"ipIfAddr", IPIFADDR_LOLAYER_FIRST, "ERR_IP_LOLAYER_FIRST"},
      {"ipIfAddr", IPIFADDR_ONLY_ETHMGMT_SNMP_MANAGEABLE, "ERR_ONLY_ETHMGMT_SNMP_MANAGEABLE"},
  };
  emtest::expect_messages(ip_vext_document, cases);
}

}  // namespace
