// Profile distribution as the stand-ins record it: each change of a profile
// row, asked through the broker as the console asks, gives the results
// process and the probe processes of the groups that use it their exact
// sequences of configuration messages; a re-created results process or
// probe process is given every group again, whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embmgt/smf_codec.h"
#include "ombrel/schema/shc_tables.h"
#include "peers/mgmt_app.h"
#include "peers/smf_wire.h"
#include "rm_board.h"

namespace {

using namespace rmtest;
namespace smfw = peers::smfw;
using Bytes = std::vector<uint8_t>;

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes named(const std::string& name) {
  Bytes b = u32(smf_NamedIndex_t::kUnset);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}
Bytes listOf(const std::vector<std::string>& names) {
  std::list<smf_NamedIndex_t> members;
  for (const std::string& n : names) {
    members.emplace_back();
    members.back().setName(n.c_str());
  }
  smf_SignalBuffer buf;
  EXPECT_TRUE(buf.putTag(0x10E) && toSignal(members, buf));
  smf_Signal_t* s = buf.signalBuffer();
  std::vector<smfw::Entry> out;
  EXPECT_TRUE(smfw::decode(smf::payload(s), smf::payload_length(s), &out));
  smf_free_buf(&s);
  return out.empty() ? Bytes{} : out[0].value;
}

// One configuration message as a stand-in kept it.
struct Msg {
  uint32_t no, kind, action, group;
  std::string profile;
  std::vector<uint32_t> services;
  bool operator==(const Msg&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Msg& m) {
  os << "{" << m.no << ", " << m.kind << ", " << m.action << ", " << m.group << ", \"" << m.profile << "\", [";
  for (uint32_t s : m.services) os << s << " ";
  return os << "]}";
}
Msg profileMsg(uint32_t no, uint32_t action, const std::string& name) { return {no, 0, action, 0, name, {}}; }
Msg groupMsg(uint32_t no, uint32_t action, uint32_t group, const std::string& profile, std::vector<uint32_t> rs) {
  return {no, 1000, action, group, profile, std::move(rs)};
}

struct ProfileBoard : RmBoard {
  peers::MgmtApp app{k, "tester"};

  // A profile row request to the realm master's agent; its error (0 done).
  uint32_t profile(ose::SIGSELECT op, std::vector<smfw::Entry> fields) {
    auto a = app.request({.op = op, .table = "ServerHealthCheckType", .fields = std::move(fields),
                          .sub_realm = 0x100, .flags = smfw::kInteractive},
                         5000);
    k.run_for(50);
    return a ? a->error : 0xFFFFFFFF;
  }
  uint32_t create(const std::string& name, uint32_t type, std::vector<std::string> list = {}) {
    std::vector<smfw::Entry> f{{0x100, named(name)}, {0x101, u32(type)}};
    if (!list.empty()) f.push_back({0x10E, listOf(list)});
    return profile(smfw::kCreate, f);
  }
  uint32_t modify(const std::string& name, uint32_t interval) {
    return profile(smfw::kModify, {{0x100, named(name)}, {0x102, u32(interval)}});
  }
  uint32_t remove(const std::string& name) { return profile(smfw::kDelete, {{0x100, named(name)}}); }

  // Every configuration message the process kept, oldest first; every one
  // must hold what its counts claim.
  std::vector<Msg> log(ose::PROCESS pid) {
    std::vector<Msg> out;
    namespace lg = shcstub::log;
    for (uint32_t i = 0; alive(pid); ++i) {
      SIGNAL* s = alloc(8, shcstub::kLog);
      wire::put32(s, 4, i);
      send(&s, pid);
      static const SIGSELECT sel[] = {1, shcstub::kLogReply};
      SIGNAL* r = receive_from(1000, sel, pid);
      if (!r) break;
      bool found = wire::get32(r, lg::kFound) != 0;
      if (found) {
        EXPECT_EQ(wire::get32(r, lg::kWhole), 1u) << "message " << i << " of " << std::hex << pid;
        Msg m{wire::get32(r, lg::kNo), wire::get32(r, lg::kKind), wire::get32(r, lg::kAction),
              wire::get32(r, lg::kGroup), reinterpret_cast<const char*>(bytes(r) + lg::kProfile), {}};
        uint32_t n = wire::get32(r, lg::kServices);
        for (uint32_t k = 0; k < n && k < lg::kMaxIds; ++k) m.services.push_back(wire::get32(r, lg::kIds + 4 * k));
        out.push_back(m);
      }
      free_buf(&r);
      if (!found) break;
    }
    return out;
  }
  PROCESS results() { return pid_of("shcDatabase.1"); }
  // The process of the type in the group's entry, or 0.
  PROCESS probe(uint32_t sg, uint32_t type) {
    for (const ShcProbeProcess& p : entry(sg))
      if (p.type == type) return p.pid;
    return 0;
  }
  bool group(uint32_t id, const std::string& profile, std::vector<uint32_t> services) {
    peers::LbServiceGroup g;
    g.id = id;
    g.name = "sg" + std::to_string(id);
    g.profile = profile;
    g.vRouter = 1;
    for (uint32_t s : services) g.services.push_back({s, 0x0A000000 + s, 1, 80, 1, "rs" + std::to_string(s), false});
    bool ok = lb.createGroup(g);
    k.run_for(50);
    return ok;
  }
};

constexpr uint32_t kTcp = SHC_TYPE_TCP, kHttp = SHC_TYPE_HTTP, kIcmp = SHC_TYPE_ICMP, kList = SHC_TYPE_LIST;
constexpr uint32_t P = 3089, R = 3090;

TEST(ProfileDistribution, ANewProfileNoGroupUsesReachesOnlyTheResultsProcess) {
  ProfileBoard b;
  ASSERT_EQ(b.create("tcp1", kTcp), 0u);
  EXPECT_EQ(b.log(b.results()), (std::vector<Msg>{profileMsg(P, 1, "tcp1")}));
  EXPECT_TRUE(b.entry(9).empty());
}

}  // namespace
