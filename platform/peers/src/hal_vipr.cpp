// The virtual routers' part of the hardware: realms and IP interfaces.
#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers {

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put8;

namespace {
constexpr size_t kStatus = 12;
// Request sizes: add-realm, remove-realm, add and remove an IP interface.
constexpr uint32_t kAddRealm = 48, kRmRealm = 32, kAddIf = 52, kRmIf = 36;
}  // namespace

bool hal_answer_vipr(HalState& hw, ose::SIGSELECT no, const uint8_t* b, uint32_t size, uint8_t* out,
                     ose::PROCESS from, const std::function<bool(ose::PROCESS)>& alive) {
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
      if (realm != hw.realms.end() && realm->second.owner != from)
        std::erase_if(hw.rules, [&](const auto& r) { return r.second.vRouter == vRouter && !alive(r.second.owner); });
      hw.realms[vRouter] = HalRealm{get8(b, 32), get32(b, 36), get32(b, 44), from};
      break;
    case 0x1156: hw.realms.erase(vRouter); break;
    case 0x1140: hw.ipIfs[{vRouter, get32(b, 32)}] = HalIpIf{get32(b, 48), get32(b, 36), get32(b, 40), get8(b, 44)}; break;
    case 0x1142: hw.ipIfs.erase({vRouter, get32(b, 32)}); break;
  }
  return true;
}

}  // namespace peers
