// A virtual router on the test board: the eth, vlan and ip processes of one
// router, the broker knowing the IP document's tables, and the rows and
// hardware state the IP tests read. Tests of the IP layer build on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ip_vext.h"
#include "layer/descr.h"
#include "layer/layer.h"
#include "loadmod/events.h"
#include "peers/event_manager.h"
#include "peers/gated_core.h"
#include "peers/hal_agent.h"
#include "peers/mgmt_app.h"
#include "vlan_rows.h"

namespace viprtest {

using Bytes = vlantest::Bytes;
using vlantest::Answer;
using vlantest::named;
using vlantest::u32;
using peers::smfw::Entry;

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// Board types: 3 the simulated board, 1 and 5 hardware boards.
constexpr uint32_t kSimulated = 3, kHardware = 1;

struct ViprBoard : vlantest::VlanRows {
  ose::PROCESS ip = 0;
  uint8_t vr = 0;

  // The eth and vlan processes of the router run at once; the ip process
  // with startIp (unless `start` is false, so that a test can store rows first).
  explicit ViprBoard(uint8_t vRouter = 0, uint32_t boardType = kSimulated, bool start = true)
      : VlanRows(vRouter, boardType), vr(vRouter) {
    know(ip_vext_document);
    if (start) startIp();
  }

  // The broker grants a document's tables their operations and key counts.
  void know(const em_DocumentMeta& d) { knowDocument(b, d); }
  static void knowDocument(tboard::Board& board, const em_DocumentMeta& d) {
    for (uint32_t i = 0; i < d.tableCount; ++i) {
      board.broker.set_operations(d.tables[i].name, d.tables[i].props->flags & 0x3E);
      board.broker.set_key_count(d.tables[i].name, d.tables[i].props->keyCount);
    }
  }

  // Starts "ip.<vr>" and runs until its configuration is in: the layer has
  // left uninitialised (up with an interface up, else down).
  ose::PROCESS startIp() {
    ip = b.start("ip", vr);
    waitState([](uint32_t s) { return s != LS_UNINIT; });
    return ip;
  }
  bool waitState(bool (*done)(uint32_t), ose::OSTIME maxMs = 20000) {
    return b.k.run_until([&] { return layerState() && done(*layerState()); }, maxMs);
  }
  bool waitUp(ose::OSTIME maxMs = 20000) {
    return waitState([](uint32_t s) { return s == LS_UP; }, maxMs);
  }

  // The router's routing daemon, started on demand.
  std::unique_ptr<peers::GatedCore> gated;
  peers::GatedCore& startGated() {
    gated = std::make_unique<peers::GatedCore>(b.k, 0, vr, layerIndex());
    return *gated;
  }

  // ---- the router's layer ----------------------------------------------------------------
  LayerIfIndex layerIndex() const { return lii_make(lid_make(LT_IP, vr), 0); }
  // Its state as the layer manager last heard it; none before any report.
  std::optional<uint32_t> layerState() const {
    auto v = b.layerMgr.layer(layerIndex());
    if (!v) return std::nullopt;
    return v->layer.state;
  }
  // The states of an interface of the router (by its id) as reported, in order.
  std::vector<uint32_t> ifStates(uint16_t ifId) const {
    std::vector<uint32_t> out;
    for (const peers::LayerReport& r : b.layerMgr.reports()) {
      if (r.ifIndex != layerIndex()) continue;
      for (const peers::LayerIfReport& i : r.interfaces)
        if (i.id == ifId) out.push_back(i.state);
    }
    return out;
  }
  // The tables the ip process registered, in order.
  std::vector<std::string> registeredTables() const {
    std::vector<std::string> out;
    for (const peers::BrokerRegistration& r : b.broker.registrations())
      if (r.pid == ip) out.push_back(r.table);
    return out;
  }

  // ---- lower interfaces ------------------------------------------------------------------
  static LayerIfIndex vlanIndex(uint32_t id) { return lii_make(lid_make(LT_VLAN, id), 0); }
  LayerIfIndex mgmtIndex() const { return (uint32_t{LT_ETHMGMT} << 28) | (slot << 24); }
  // VLAN "v<id>" with the id and, when a port is given, that port as member
  // brought up. The answer of the first refused row, else of the last.
  Answer makeVlan(uint32_t id, uint32_t portNumber = 0) {
    const std::string name = "v" + std::to_string(id);
    Answer a = createVlan(name, id);
    if (a.error != 0 || portNumber == 0) return a;
    a = addPort(name, port(portNumber));
    if (a.error == 0) b.hal.link_event(portNumber, true);
    b.k.run_for(1000);
    return a;
  }

  // ---- the IP tables ---------------------------------------------------------------------
  // A request with the interactive flag and, when given, the user's answer.
  Answer ask(ose::SIGSELECT op, const char* table, const std::vector<Entry>& fields,
             std::optional<std::string> reply = std::nullopt) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = fields;
    r.sub_realm = realm;
    r.flags = peers::smfw::kInteractive;
    std::optional<peers::MgmtAnswer> got = app.dialogue(
        r, [&](const peers::MgmtQuestion&) { return reply; });
    b.k.run_for(100);
    return answerOf(got);
  }
  // A request and its whole answer, for the fields it carries.
  std::optional<peers::MgmtAnswer> fetch(ose::SIGSELECT op, const char* table, const std::vector<Entry>& fields = {}) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = fields;
    r.sub_realm = realm;
    auto a = app.request(r);
    b.k.run_for(100);
    return a;
  }
  // A field of an answer as a number of its width (1, 4 or 8 bytes); none when absent.
  static std::optional<uint64_t> number(const peers::MgmtAnswer& a, uint32_t tag) {
    const Entry* e = a.find(tag);
    if (!e) return std::nullopt;
    if (e->value.size() == 4) return ose::wire::get32(e->value.data(), 0);
    if (e->value.size() == 8) return ose::wire::get64(e->value.data(), 0);
    if (e->value.size() == 1) return e->value[0];
    return std::nullopt;
  }
  Answer addIf(LayerIfIndex lower) { return request(peers::smfw::kCreate, "ipIfAdd", {{0x100, u32(lower)}}); }
  Answer rmIf(LayerIfIndex lower) { return request(peers::smfw::kDelete, "ipIfAdd", {{0x100, u32(lower)}}); }
  // An address; mask 0 leaves netMask out of the row.
  Answer addAddr(LayerIfIndex lower, uint32_t addr, uint32_t mask = 0) {
    return request(peers::smfw::kCreate, "ipIfAddr", addrFields(lower, addr, mask));
  }
  Answer rmAddr(LayerIfIndex lower, uint32_t addr) {
    return request(peers::smfw::kDelete, "ipIfAddr", addrFields(lower, addr, 0));
  }
  static std::vector<Entry> addrFields(LayerIfIndex lower, uint32_t addr, uint32_t mask) {
    std::vector<Entry> f{{0x100, u32(lower)}, {0x101, u32(addr)}};
    if (mask) f.push_back({0x102, u32(mask)});
    return f;
  }
  // The stored rows of a table in this router's sub-realm.
  std::vector<std::vector<Entry>> stored(const char* table) const { return b.broker.rows(table, realm); }
  // A field of a stored row as a word; none when absent or not 4 bytes.
  static std::optional<uint32_t> word(const std::vector<Entry>& row, uint32_t tag) {
    for (const Entry& e : row)
      if (e.tag == tag && e.value.size() == 4) return ose::wire::get32(e.value.data(), 0);
    return std::nullopt;
  }

  // Events of the record the event manager took.
  size_t events(const EventRecord& rec) const {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == rec.id;
    return n;
  }

  // ---- the hardware ----------------------------------------------------------------------
  const peers::HalRealm* hwRealm() const {
    const auto& realms = b.hal.state().realms;
    auto it = realms.find(vr);
    return it == realms.end() ? nullptr : &it->second;
  }
  const peers::HalIpIf* hwIpIf(LayerIfIndex lower) const {
    const auto& ifs = b.hal.state().ipIfs;
    auto it = ifs.find({vr, lower});
    return it == ifs.end() ? nullptr : &it->second;
  }
  // The hardware's redirect rules whose destination is addr.
  size_t rulesFor(uint32_t addr) const {
    size_t n = 0;
    for (const auto& [handle, r] : b.hal.state().rules)
      n += r.vRouter == vr && ose::wire::get32(r.rule.data(), 8) == addr;
    return n;
  }
  size_t hwIpIfCount() const {
    size_t n = 0;
    for (const auto& [key, i] : b.hal.state().ipIfs)
      if (key.first == vr) ++n;
    return n;
  }
};

}  // namespace viprtest
