// The VLAN process booted on the test board beside the Ethernet module, with
// recording stand-ins of the VLAN tables' hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "embmgt/smf_signal.h"
#include "eth/eth_port.h"
#include "ose/wire.h"
#include "testboard/board.h"
#include "testboard/vlan_board.h"
#include "vlan/vlan.h"

namespace vlantest {

// What the process told its tables; answers are recorded and their requests freed.
struct Answer {
  uint32_t requestId = 0;
  smf_err err = SMF_OK;
  std::string vlan;
  std::vector<uint8_t> mac;
  bool hasPort = false;
  uint32_t port = 0, type = 0;
  uint64_t counters[4] = {};
};

class RecordingMgt : public VlanMgt {
 public:
  // With a replay index the vlanId replay waits until the test ends it.
  uint32_t replayIndex = 0;
  ose::SIGNAL* heldReplay = nullptr;
  int replayedCalls = 0;
  std::vector<Answer> answers;

  uint32_t modInitMgt(VlanMod&) override { return replayIndex; }
  bool modReplay(VlanMod&, ose::SIGNAL* done) override {
    heldReplay = done;
    return true;
  }
  void modReplayed(VlanMod&) override { ++replayedCalls; }
  void answerStats(Vlan& v, smf_Signal_t* request, uint64_t in, uint64_t out, uint64_t discards) override {
    Answer a = take(v.name(), request, SMF_OK);
    a.counters[0] = in, a.counters[1] = out, a.counters[2] = discards;
    answers.push_back(a);
  }
  void answerAddr(Vlan& v, smf_Signal_t* request, smf_err err, const uint8_t* mac, const uint32_t* port,
                  uint32_t type) override {
    Answer a = take(v.name(), request, err);
    if (mac) a.mac.assign(mac, mac + 6);
    a.hasPort = port != nullptr;
    a.port = port ? *port : 0;
    a.type = type;
    answers.push_back(a);
  }
  void ifAnswerStats(VlanDnlink& d, smf_Signal_t* request, smf_err err, uint64_t in, uint64_t out, uint64_t discards,
                     uint64_t mtu) override {
    Answer a = take(d.vlan->name(), request, err);
    a.counters[0] = in, a.counters[1] = out, a.counters[2] = discards, a.counters[3] = mtu;
    answers.push_back(a);
  }

 private:
  static Answer take(const char* vlan, smf_Signal_t* request, smf_err err) {
    Answer a;
    a.requestId = smf::get32(request, smf::kRequestId);
    a.err = err;
    a.vlan = vlan;
    smf_free_buf(&request);
    return a;
  }
};

// A management request as the tables hand it over.
inline smf_Signal_t* request(uint32_t id) {
  smf_Signal_t* r = smf_nalloc(smf::kHeaderSize, 0xA01);
  smf::put32(r, smf::kRequestId, id);
  return r;
}

struct VlanBoard {
  RecordingMgt mgt;  // outlives the board, whose processes use it to the end
  tboard::Board b;
  ose::PROCESS eth = 0, vlan = 0;
  uint32_t slot = 0;

  explicit VlanBoard(uint32_t replayIndex = 0, uint32_t boardType = 1) : b(boardType) {
    mgt.replayIndex = replayIndex;
    eth = b.start("eth");
    b.k.run_for(3000);
    slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
    VlanParts parts;
    parts.makeMgt = [](VlanMod&) -> VlanMgt* { return current; };
    current = &mgt;
    tboard::set_vlan_parts(parts);
    vlan = tboard::start_vlan(b, kRealm);
    // Once it takes a job it has started.
    in_vlan([](VlanMod&) {});
  }
  ~VlanBoard() { tboard::set_vlan_parts({}); }
  static inline RecordingMgt* current = nullptr;
  static constexpr uint8_t kRealm = 2;

  // Runs the job in the VLAN process; the board runs on until it is quiet.
  void in_vlan(const tboard::VlanJob& job) {
    ASSERT_TRUE(tboard::run_in_vlan(vlan, job));
    b.k.run_for(1000);
  }
  std::string port_name(uint32_t port) const { return "eth." + std::to_string(slot) + "." + std::to_string(port); }
  uint32_t port_index(uint32_t port) const { return (8u << 28) | (slot << 24) | (port << 16); }
  uint32_t vlan_index(uint16_t id) const { return uint32_t{lid_make(LT_VLAN, id)} << 16; }
  smf_err create(uint16_t id, const char* name, uint32_t* message = nullptr) {
    smf_err r = SMF_ERROR;
    in_vlan([&](VlanMod& m) {
      smf_NamedIndex_t n;
      n.setName(name);
      r = m.vlan_create(n, id, message);
    });
    return r;
  }
  // Stacks the port into the VLAN as the vlanIfAdd table does; the stacking's result.
  uint32_t add_port(uint16_t id, uint32_t port) {
    static uint32_t final;
    final = 0xFFFFFFFF;
    auto cb = [](LayerIf*, uint32_t r, void*) { final = r; };
    uint32_t r = 0;
    in_vlan([&](VlanMod& m) {
      Vlan* v = m.get_vlan(id);
      r = v ? v->vlan_addMember(port_index(port), false, cb, nullptr) : LSTK_NOT_FOUND;
    });
    b.k.run_for(1000);
    return lstk_class(r) == 1 && final != 0xFFFFFFFF ? final : r;
  }
  const peers::HalVlan* hw_vlan(uint16_t id) {
    auto it = b.hal.state().vlans.find(vlan_index(id));
    return it == b.hal.state().vlans.end() ? nullptr : &it->second;
  }
  const peers::HalPort& hw_port(uint32_t port) { return b.hal.state().ports.at(port - 1); }
};

}  // namespace vlantest
