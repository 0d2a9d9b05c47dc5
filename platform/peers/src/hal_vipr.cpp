// The virtual routers' part of the hardware: realms, IP interfaces, and the
// forwarding and ARP entries.
#include <cstring>

#include "hal_forward.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get64;
using ose::wire::get8;
using ose::wire::put8;

namespace {
constexpr size_t kStatus = 12;
// Request sizes: add-realm, remove-realm, add and remove an IP interface.
constexpr uint32_t kAddRealm = 48, kRmRealm = 32, kAddIf = 52, kRmIf = 36;
}  // namespace

namespace {
// Forwarding entries (20 bytes at +36: destination, prefix length, ...) and
// ARP entries (16 bytes at +36, keyed by their first 8: address and
// interface handle; the removal names the key). A request too short for its
// entry fails: a refused entry is not one the hardware took.
bool answer_entries(HalState& hw, ose::SIGSELECT no, const uint8_t* b, uint32_t size, uint8_t* out) {
  const uint32_t need = no == 0x1144 ? 56 : no == 0x1146 ? 44 : no == 0x1148 ? 80 : no == 0x114A ? 52 : 44;
  if (size < need) {
    // A query without its fields answers "not found", as before.
    if (no != 0x1148) put8(out, kStatus, 1);
    return true;
  }
  const uint32_t vRouter = get32(b, 28);
  switch (no) {
    case 0x1144: {
      auto& e = hw.routes[{vRouter, get32(b, 36), get32(b, 40)}];
      std::memcpy(e.data(), b + 36, e.size());
      break;
    }
    case 0x1146: hw.routes.erase({vRouter, get32(b, 36), get32(b, 40)}); break;
    case 0x1148:
      // A lookup, as the network processor forwards: the longest entry
      // within the prefix asked for.
      if (const auto* e = detail::hal_route_entry(hw, vRouter, get32(b, 36), get16(b, 40))) {
        put8(out, halw::kFwdFound, 1);
        std::memcpy(out + halw::kFwdEntry, e->data(), e->size());
      }
      break;
    case 0x114A: {
      auto& e = hw.arps[{vRouter, get64(b, 36)}];
      std::memcpy(e.data(), b + 36, e.size());
      break;
    }
    case 0x114C: hw.arps.erase({vRouter, get64(b, 36)}); break;
  }
  return true;
}
}  // namespace

bool hal_answer_vipr(HalState& hw, ose::SIGSELECT no, const uint8_t* b, uint32_t size, uint8_t* out,
                     ose::PROCESS from, const std::function<bool(ose::PROCESS)>& alive) {
  if (no == 0x1144 || no == 0x1146 || no == 0x1148 || no == 0x114A || no == 0x114C)
    return answer_entries(hw, no, b, size, out);
  uint32_t need = no == 0x1154 ? kAddRealm : no == 0x1156 ? kRmRealm : no == 0x1140 ? kAddIf : no == 0x1142 ? kRmIf : 0;
  if (!need) return false;
  auto fail = [&] {
    put8(out, kStatus, 1);
    return true;
  };
  if (size < need) return fail();
  uint32_t vRouter = get32(b, 28);
  auto realm = hw.realms.find(vRouter);
  // A router's realm belongs to its process while that runs; a router
  // started again after its end takes the realm over.
  bool other = realm != hw.realms.end() && realm->second.owner != from && alive(realm->second.owner);
  if (other) return fail();
  // Removing what is not held succeeds: the layers remove again after a lost reply.
  switch (no) {
    case 0x1154:
      if (realm != hw.realms.end() && realm->second.owner != from) {
        const HalRules::Handles of = hw.rules.of_router(vRouter);
        for (uint32_t handle : of)
          if (!alive(hw.rules.at(handle).owner)) hw.rules.erase(handle);
      }
      hw.realms[vRouter] = HalRealm{get8(b, 32), get32(b, 36), get32(b, 44), from};
      break;
    case 0x1156: hw.realms.erase(vRouter); break;
    case 0x1140: hw.ipIfs[{vRouter, get32(b, 32)}] = HalIpIf{get32(b, 48), get32(b, 36), get32(b, 40), get8(b, 44)}; break;
    case 0x1142: hw.ipIfs.erase({vRouter, get32(b, 32)}); break;
  }
  return true;
}

}  // namespace peers
