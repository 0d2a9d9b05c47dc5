// The Ethernet module booted on the test board, and what its tests read of
// the board: the ports' hardware, their rows, states and events, and the
// test layers stacked on them.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eth/eth_port.h"
#include "layer/layer_if.h"
#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "testboard/board.h"

namespace ethtest {

using ose::wire::get32;
using tboard::Board;
using tboard::BoardLayer;

struct EthBoard {
  Board b;
  std::unique_ptr<peers::MgmtApp> app;
  ose::PROCESS eth = 0;
  uint32_t slot = 0;

  // `before` sets the board up before the module starts.
  explicit EthBoard(uint32_t type = 1, const std::function<void(Board&)>& before = {}) : EthBoard(Board::record(type), before) {}
  EthBoard(const peers::BoardRecord& record, const std::function<void(Board&)>& before,
           ose::Clock clock = ose::Clock::Virtual)
      : b(record, clock) {
    if (before) before(b);
    eth = b.start("eth");
    // The module's events reach the event manager once their formats are registered.
    b.k.run_for(3000);
    std::string name = b.k.name_of(eth);
    slot = static_cast<uint32_t>(std::stoul(name.substr(4)));
  }
  uint32_t index(uint32_t port) const { return (8u << 28) | (slot << 24) | (port << 16); }
  std::string name(uint32_t port) const { return "eth." + std::to_string(slot) + "." + std::to_string(port); }
  const peers::HalPort& hw(uint32_t port) { return b.hal.state().ports.at(port - 1); }
  size_t events(uint32_t id) {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == id;
    return n;
  }
  // Traps of one interface (its index the first argument).
  size_t traps(const EventRecord& rec, uint32_t ifIndex) {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events())
      n += e.u32(peers::evtmgr::kId) == rec.id && e.u32(peers::evtmgr::kArgs) == ifIndex;
    return n;
  }
  // Stacks a test layer ("tbip", "tbvlan" or "tblag") of the realm on the
  // port, its process started unless running; the stacking's final result.
  uint32_t stack(const char* cls, uint8_t realm, uint32_t port, ose::PROCESS* pid = nullptr) {
    std::string upper = std::string(cls + 2) + "." + std::to_string(realm);
    ose::PROCESS p = b.pid_of(upper.c_str());
    if (!p) p = b.start(cls, realm);
    static uint32_t final;
    final = 0xFFFFFFFF;
    auto cb = [](LayerIf*, uint32_t r, void*) { final = r; };
    uint32_t r = 0;
    b.run_in(p, [&](BoardLayer& l) { r = l.l_stack(upper.c_str(), name(port).c_str(), false, false, cb, nullptr); });
    b.k.run_for(1000);
    if (pid) *pid = p;
    return lstk_class(r) == 1 && final != 0xFFFFFFFF ? final : r;
  }
  ose::PROCESS stackIp(uint32_t port, uint32_t* result = nullptr) {
    ose::PROCESS ip = 0;
    uint32_t r = stack("tbip", 2, port, &ip);
    if (result) *result = r;
    return ip;
  }
  // A field of the port's stored row of a table (empty when none).
  std::vector<uint8_t> stored(const char* table, uint32_t port, uint32_t tag) {
    for (const auto& row : b.broker.rows(table)) {
      bool mine = false;
      for (const auto& f : row) mine |= f.tag == 0x100 && f.value.size() == 4 && get32(f.value.data(), 0) == index(port);
      if (!mine) continue;
      for (const auto& f : row)
        if (f.tag == tag) return f.value;
    }
    return {};
  }
  // A table request through the broker, as a management application sends
  // it (`to` another process: straight there, as the broker forwards one).
  peers::MgmtAnswer request(ose::SIGSELECT op, const char* table, std::vector<peers::smfw::Entry> fields,
                            uint16_t flags = 0, ose::PROCESS to = 0, uint32_t tableId = 0) {
    if (!app) app = std::make_unique<peers::MgmtApp>(b.k, "tester");
    peers::MgmtRequest r;
    r.op = op;
    if (!tableId) r.table = table;
    r.table_id = tableId;
    r.fields = std::move(fields);
    r.flags = flags;
    auto a = app->request(r, 5000, to);
    b.k.run_for(100);
    EXPECT_TRUE(a) << table;
    return a ? *a : peers::MgmtAnswer{0xFFFFFFFF};
  }
  static std::vector<uint8_t> word(uint32_t v) {
    std::vector<uint8_t> b(4);
    ose::wire::put32(b.data(), 0, v);
    return b;
  }
  std::vector<uint8_t> key(uint32_t port) const { return word(index(port)); }
  LayerState portState(uint32_t port) {
    auto seen = b.layerMgr.layer(index(port));
    return seen ? seen->layer.state : 0xFF;
  }
  struct Down {
    uint32_t connState = 0, remState = 0, speed = 0;
    uint8_t mac[6] = {}, mac3[6] = {};
  };
  // The test layer's downlink on the port (its only one without a port).
  Down downlink(ose::PROCESS ip, uint32_t port = 0) {
    Down d;
    b.run_in(ip, [&](BoardLayer& l) {
      for (auto& [id, lif] : l.downlinks) {
        if (port && lii_layerId(lif->lif_remIf) != lii_layerId(index(port))) continue;
        d.connState = lif->lif_connState;
        d.remState = lif->lif_remState;
        d.speed = lif->lif_speed;
        memcpy(d.mac, lif->lif_mac, 6);
        memcpy(d.mac3, lif->lif_mac3, 6);
      }
    });
    return d;
  }
};

inline std::string mac_text(const uint8_t* m) {
  char t[20];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

}  // namespace ethtest
