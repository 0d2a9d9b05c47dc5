/*
 * Checks how interface names and 32-bit indexes convert into each other, and what the descriptor
 * registry, the framework's event records and the control-signal builders promise. An index holds
 * the layer type in its top four bits, then twelve bits for the instance, then sixteen for the
 * interface. Names and indexes are tested in both directions, since layers find each other by
 * process names made from indexes. Tests that allocate signals create their own kernel first.
 */
#include <gtest/gtest.h>

#include <string>

#include "embmgt/smf_signal.h"
#include "layer/descr.h"
#include "layer/events.h"
#include "layer/lcm.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "test_layers.h"
#include "utils/sysmem.h"

namespace {

std::string text_of(char* p) {
  std::string s = p ? p : "<none>";
  sys::free(p);
  return s;
}

TEST(IfNames, ParseTable) {
  // ip.2.5 becomes 0x40021005: type 4, instance 2, direction 1 for a downlink, number 5. Instance
  // and number have twelve bits each, hence the refusal of 4096. For eth the twelve bits split
  // into slot and port, so 15.255 is the highest pair. A bare "eth" means slot 0, while a bare
  // "ip" is refused.
  struct Case {
    const char* name;
    LayerIfIndex index;
  } cases[] = {
      {"ip", kNoIfIndex},
      {"ip.0", 0x40000000},
      {"ip.4096", kNoIfIndex},
      {"ip.-1", kNoIfIndex},
      {"ip.3.4096", kNoIfIndex},
      {"ip.3.0", 0x40031000},
      {"ip.2.5", 0x40021005},
      {"ip.2x", kNoIfIndex},
      {"ip.", kNoIfIndex},
      {"ip.99999999999999999999", kNoIfIndex},
      {"eth.15.255", 0x8FFF0000},
      {"eth.16", kNoIfIndex},
      {"eth.1.256", kNoIfIndex},
      {"eth.3", 0x83000000},
      {"ethMgmt.1.2", kNoIfIndex},
      {"ethMgmt.3", 0x73000000},
      {"eth", 0x80000000},
      {"eth.0", 0x80000000},
      {"ethMgmt", 0x70000000},
      {"loopback.7", 0xA0000000},
      {"loopback", 0xA0000000},
      {"layerMgr.0", kNoIfIndex},
      {"ipsec.2", 0x20020000},
      {"vsa.1", 0x10010000},
      {"IP.1", kNoIfIndex},
      {"", kNoIfIndex},
      {nullptr, kNoIfIndex},
  };
  for (const Case& c : cases) EXPECT_EQ(parseIfName(c.name), c.index) << (c.name ? c.name : "null");
  // Leading zeros up to 63 characters still read; no name is longer.
  std::string padded = "ip.2." + std::string(57, '0') + "5";
  // Five characters, 57 zeros and the final digit make 63. The next line puts in one more zero,
  // and the same number at 64 characters is refused.
  EXPECT_EQ(parseIfName(padded.c_str()), 0x40021005u);
  EXPECT_EQ(parseIfName(("ip.2.0" + padded.substr(5)).c_str()), kNoIfIndex);
}

TEST(IfNames, NamesOfIndexes) {
  // Instance 0x200 reads as 512. An uplink has no name of its own: 0x40022001 gives the name of
  // its layer, ip.2.
  struct Case {
    LayerIfIndex index;
    const char* name;
  } cases[] = {
      {0x42000000, "ip.512"},   {0x40021003, "ip.2.3"},  {0x830C2001, "eth.3.12"}, {0x73000000, "ethMgmt.3"},
      {0x70000000, "ethMgmt"},  {0xA0051002, "loopback"}, {0x10000000, "vsa.0"},   {0x40022001, "ip.2"},
      {0xB0000000, "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(allocIfName(c.index)), c.name) << std::hex << c.index;
  // The names of layers and downlinks read back as their indexes, slot 0 too.
  for (LayerIfIndex idx : {0x80000000u, 0x70000000u, 0x830C0000u, 0x40021003u, 0x40000000u})
    EXPECT_EQ(parseIfName(text_of(allocIfName(idx)).c_str()), idx) << std::hex << idx;
}

TEST(IfNames, LayerProcessNames) {
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(0x40020000)), "ip.2");
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(0x60070000)), "lag.7");
  // The port is left out, so the ports of one slot share a process name. The loopback type below
  // likewise yields an ip process.
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(0x830C2001)), "eth.3");
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(0xA0040000)), "ip.4");
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(0x00000000)), "layerMgr");
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(0xB0000000)), "<none>");
  EXPECT_EQ(text_of(LayerDescr::ld_allocLayerProcName(LT_VLANMOD, 1, 3, 1)), "vlan.3");
}

TEST(Descriptors, RegistryAndStackingRules) {
  test_layer_types();
  EXPECT_EQ(LayerDescr::ld_find(LT_VSA), &glbVsaDescr);
  // Only the part before the first dot selects the descriptor. A known type name without a
  // registered descriptor gives null, as ipsec shows.
  EXPECT_EQ(LayerDescr::ld_find("vlan.3.7"), &testVlanDescr());
  EXPECT_EQ(LayerDescr::ld_find("ipsec"), nullptr);
  EXPECT_EQ(LayerDescr::ld_find("ip"), &testIpDescr());
  EXPECT_TRUE(testIpDescr().ld_isAllowedDn(LT_VLAN, LIF_UPLINK));
  EXPECT_FALSE(testIpDescr().ld_isAllowedDn(LT_SOCK, LIF_UPLINK));
  EXPECT_FALSE(testIpDescr().ld_isAllowedDn(LT_VLAN, LIF_DNLINK));  // vlan takes no ip below it
  EXPECT_FALSE(testIpDescr().ld_isAllowedDn(LT_LAG, LIF_UPLINK));   // no lag descriptor registered
  EXPECT_FALSE(glbVsaDescr.ld_isAllowedUp(LT_IP));
  EXPECT_TRUE(testVlanDescr().ld_isEtherType());
  EXPECT_FALSE(testIpDescr().ld_isEtherType());
  EXPECT_EQ(testIpDescr().logLevel, 6);
}

TEST(Descriptors, LogLevelDecidesWhatIsWritten) {
  // This call is made before a kernel exists, so the level has to be tested ahead of the print.
  EXPECT_EQ(testIpDescr().LOGEVT(7, "not written %d", 1), 0);
  ose::Kernel k;  // the debug print needs a kernel; without a ring nothing is stored
  EXPECT_EQ(testIpDescr().LOGEVT(3, "written %d", 1), 1);
}

TEST(FrameworkEvents, FortyThreeRecordsInIdOrderInOneList) {
  const EventRecordUnit* found = nullptr;
  // Units form a linked list and each holds a null-terminated array of records; the upper 16 bits
  // of a record's id name its facility.
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link)
    for (const EventRecord* const* r = u->records; *r; ++r)
      if ((*r)->id >> 16 == kLayerFacility) {
        EXPECT_TRUE(!found || found == u) << "records of the facility in two lists";
        found = u;
      }
  ASSERT_NE(found, nullptr);
  uint32_t n = 0;
  for (const EventRecord* const* r = found->records; *r; ++r, ++n) {
    EXPECT_EQ((*r)->id, 0x2D0000 + n);
    // The low 29 bits of kind_offset are the argument's offset. Offset plus size must stay within
    // the record, or reading the argument would run past its end.
    for (uint32_t a = 0; a < (*r)->argc; ++a)
      EXPECT_LE(((*r)->args[a].kind_offset & 0x1FFFFFFF) + (*r)->args[a].size, (*r)->size) << (*r)->format;
  }
  EXPECT_EQ(n, kLayerEventCount);
  EXPECT_EQ(layer_evt_time_running_too_high.severity, 3u);
  EXPECT_EQ(layer_evt_reject_if_connect_already.severity, 7u);
}

TEST(MgtHooks, AReplayedRowIsKnownByItsHeaderFlag) {
  ose::Kernel k;
  LayerMgtHooks hooks;
  // The four values pair the deciding bit 0x0100 with a neighbour bit, set and clear, so a test
  // for merely non-zero flags would fail on 0x0010.
  for (uint16_t flags : {uint16_t{0x0100}, uint16_t{0x0110}, uint16_t{0x0010}, uint16_t{0}}) {
    ose::SIGNAL* rq = ose::alloc(smf::kHeaderSize, smf::SIG_CREATE);
    ose::wire::put16(rq, smf::kFlags, flags);
    EXPECT_EQ(hooks.isReplayedRequest(rq), (flags & 0x0100) != 0) << flags;
    ose::free_buf(&rq);
  }
  EXPECT_FALSE(hooks.isReplayedRequest(nullptr));
}

TEST(ControlSignals, RejectedRequestBecomesItsResponse) {
  ose::Kernel k;
  ose::SIGNAL* rq = lcm::make_connRqst(0x50022001, 0x40021001, 0x10042, 3);
  ASSERT_NE(rq, nullptr);
  EXPECT_EQ(ose::sigsize(&rq), 24u);
  // The request is rewritten in place: the indexes at 8 and 12 change places, so the answer is
  // addressed to the asker, and the result goes to 16.
  lcm::to_connResp(rq, LSTK_NOT_ALLOWED);
  EXPECT_EQ(ose::sig_no(rq), lcm::kConnResp);
  EXPECT_EQ(ose::wire::get32(rq, 8), 0x40021001u);
  EXPECT_EQ(ose::wire::get32(rq, 12), 0x50022001u);
  EXPECT_EQ(ose::wire::get32(rq, 16), LSTK_NOT_ALLOWED);
  ose::free_buf(&rq);
  ose::SIGNAL* t = lcm::make_connTmo(0x40021001, 0x50022000);
  EXPECT_EQ(lcm::destination(t), 0x40021001u);  // a timer's destination is at 4
  EXPECT_EQ(ose::wire::get32(t, 8), 0u);
  ose::free_buf(&t);
}

}  // namespace
