// Rows of the VLAN tables sent through the broker on the test board, many at
// a time as a management application sends them, and their answers counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "ether_vext.h"
#include "stp_vext.h"
#include "testboard/board.h"
#include "vlan_vext.h"

namespace vlantest {

using Bytes = std::vector<uint8_t>;

inline Bytes u32(uint32_t v) {
  Bytes b(4);
  ose::wire::put32(b.data(), 0, v);
  return b;
}
// A VLAN-name key: no index, the name and its NUL.
inline Bytes named(const std::string& name) {
  Bytes b(4 + name.size() + 1, 0);
  for (size_t i = 0; i < 4; ++i) b[i] = 0xFF;
  std::copy(name.begin(), name.end(), b.begin() + 4);
  return b;
}

// An answer: its error, message and fields in error.
struct Answer {
  uint32_t error = 0xFFFFFFFF;
  uint32_t message = 0;
  std::vector<uint32_t> inError;
};

constexpr uint32_t kOwnRealm = 0xFFFFFFFF;

// The board with the eth process and virtual router 0's VLAN process.
struct VlanRows {
  tboard::Board b;
  ose::PROCESS eth = 0, vlan = 0;
  uint32_t slot = 0;
  peers::MgmtApp app{b.k, "tester"};

  // The requests go to this virtual router unless they name another.
  uint32_t realm = 0;

  // Board type 1 unless told (3 the simulated board).
  explicit VlanRows(uint8_t vRouter = 0, uint32_t boardType = 1) : b(boardType), realm(vRouter) {
    // The broker knows the tables' operations from their documents, as on the
    // switch: rows of tables without get and next are read from its store.
    for (const em_DocumentMeta* d : {&ether_vext_document, &vlan_vext_document, &stp_vext_document})
      for (uint32_t i = 0; i < d->tableCount; ++i) {
        b.broker.set_operations(d->tables[i].name, d->tables[i].props->flags & 0x3E);
        b.broker.set_key_count(d->tables[i].name, d->tables[i].props->keyCount);
      }
    eth = b.start("eth");
    vlan = b.start("vlanMod", vRouter);
    b.k.run_for(3000);
    settle(vlan);
    std::string name = b.k.name_of(eth);
    slot = static_cast<uint32_t>(std::stoul(name.substr(4)));
  }
  // Runs until the VLAN process has registered its vlanId rows.
  void settle(ose::PROCESS pid) {
    auto registered = [&] {
      for (const auto& r : b.broker.registrations())
        if (r.table == "vlanId" && r.pid == pid) return true;
      return false;
    };
    for (int i = 0; i < 240 && !registered(); ++i) b.k.run_for(250);
    b.k.run_for(500);
  }
  uint32_t port(uint32_t n) const { return (uint32_t{LT_ETH} << 28) | (slot << 24) | (n << 16); }

  // One request and its answer.
  Answer request(ose::SIGSELECT op, const char* table, const std::vector<peers::smfw::Entry>& fields,
                 uint32_t subRealm = kOwnRealm) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = fields;
    r.sub_realm = subRealm == kOwnRealm ? realm : subRealm;
    auto a = app.request(r);
    b.k.run_for(100);
    return answerOf(a);
  }
  static Answer answerOf(const std::optional<peers::MgmtAnswer>& a) {
    Answer out;
    if (!a) return out;
    out.error = a->error;
    for (const peers::smfw::Entry& e : a->entries) {
      if (e.value.size() != 4) continue;
      uint32_t w = ose::wire::get32(e.value.data(), 0);
      if (e.tag == peers::smfw::kMessageTag) out.message = w;
      if (e.tag == peers::smfw::kFieldErrorTag) out.inError.push_back(w);
    }
    return out;
  }
  Answer createVlan(const std::string& name, uint32_t id, uint32_t subRealm = kOwnRealm) {
    return request(peers::smfw::kCreate, "vlanId", {{0x100, named(name)}, {0x101, u32(id)}}, subRealm);
  }
  Answer addPort(const std::string& vlanName, uint32_t portIndex, uint32_t subRealm = kOwnRealm) {
    return request(peers::smfw::kCreate, "vlanIfAdd", {{0x100, named(vlanName)}, {0x101, u32(portIndex)}},
                   subRealm);
  }
  uint32_t hwVlanIndex(uint32_t id) const { return (uint32_t{LT_VLAN} << 28) | (id << 16); }
  // The hardware's VLAN of that id, none.
  const peers::HalVlan* hwVlan(uint32_t id) {
    auto it = b.hal.state().vlans.find(hwVlanIndex(id));
    return it == b.hal.state().vlans.end() ? nullptr : &it->second;
  }

  // Sends the requests `batch` at a time and waits for their answers; the
  // number answered with error 0.
  size_t send(ose::SIGSELECT op, const char* table, const std::vector<std::vector<peers::smfw::Entry>>& rows,
              size_t batch = 100) {
    size_t ok = 0;
    for (size_t first = 0; first < rows.size(); first += batch) {
      std::set<uint32_t> ids;
      size_t seen = app.received().size();
      for (size_t i = first; i < first + batch && i < rows.size(); ++i) {
        peers::MgmtRequest r;
        r.op = op;
        r.table = table;
        r.fields = rows[i];
        r.sub_realm = realm;
        ids.insert(app.send(r));
      }
      for (int tries = 0; tries < 100 && !ids.empty(); ++tries) {
        b.k.run_for(50);
        const auto& got = app.received();
        for (; seen < got.size(); ++seen) {
          const auto& bytes = got[seen].bytes;
          if (bytes.size() < peers::smfw::kPayload) continue;
          if (ose::wire::get32(bytes.data(), 0) != peers::smfw::kResponse) continue;
          if (ids.erase(ose::wire::get32(bytes.data(), peers::smfw::kReqId)) &&
              ose::wire::get32(bytes.data(), peers::smfw::kError) == 0)
            ++ok;
        }
      }
    }
    return ok;
  }
  // VLANs "v1" ... "v<n>" with ids 1 to n.
  size_t createVlans(uint32_t n) {
    std::vector<std::vector<peers::smfw::Entry>> rows;
    for (uint32_t id = 1; id <= n; ++id) rows.push_back({{0x100, named("v" + std::to_string(id))}, {0x101, u32(id)}});
    return send(peers::smfw::kCreate, "vlanId", rows);
  }
  // Ports 1 to `ports` into each of VLANs v1 ... v<vlans>.
  size_t addPorts(uint32_t vlans, uint32_t ports) {
    std::vector<std::vector<peers::smfw::Entry>> rows;
    for (uint32_t id = 1; id <= vlans; ++id)
      for (uint32_t p = 1; p <= ports; ++p)
        rows.push_back({{0x100, named("v" + std::to_string(id))}, {0x101, u32(port(p))}});
    return send(peers::smfw::kCreate, "vlanIfAdd", rows);
  }
};

}  // namespace vlantest
