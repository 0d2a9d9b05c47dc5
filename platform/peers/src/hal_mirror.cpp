/*
 * Finds a port's observer from the port's configuration block and hands the frame to the caller's
 * callback, which does the sending. hal_mirror_copy itself changes nothing in HalState, and
 * hal_mirror_text reads the same configuration fields to print them.
 */
#include "hal_mirror.h"

#include <cstdio>

#include "ose/wire.h"

namespace peers {

namespace {
// The mirror settings of the port configuration block.
constexpr size_t kObserver = 41, kEgress = 42, kIngress = 43, kObserverIndex = 44;
}  // namespace

void hal_mirror_copy(HalState& hw, uint32_t port, bool sent, const uint8_t* frame, size_t size, const HalCopyOut& out) {
  // Port numbers start at 1, so 0 has to be turned away before port - 1 indexes the table.
  if (port == 0 || port > hw.ports.size()) return;
  const HalPort& src = hw.ports[port - 1];
  const uint8_t* c = src.config.data();
  // What the port did not take in is not its traffic.
  if (!src.ifIndex || (!sent && !src.enabled) || c[kObserver] || !c[sent ? kEgress : kIngress]) return;
  auto it = hw.portOfIf.find(ose::wire::get32(c, kObserverIndex));
  // No copy is made when the index names no registered port or names the source itself.
  if (it == hw.portOfIf.end() || it->second == port) return;
  const HalPort& obs = hw.ports[it->second - 1];
  if (!obs.config[kObserver]) return;
  out(obs.number, frame, size);
}

std::string hal_mirror_text(const HalState& hw, const std::function<std::string(uint32_t)>& index) {
  std::string text;
  char t[160];
  for (const HalPort& p : hw.ports) {
    const uint8_t* c = p.config.data();
    if (c[kIngress] || c[kEgress]) {
      uint32_t to = ose::wire::get32(c, kObserverIndex);
      auto it = hw.portOfIf.find(to);
      snprintf(t, sizeof t, "mirror port %u %s to port %s (ifIndex %s)\n", p.number,
               c[kIngress] && c[kEgress] ? "in and out" : c[kIngress] ? "in" : "out",
               it == hw.portOfIf.end() ? "-" : std::to_string(it->second).c_str(), index(to).c_str());
      text += t;
    }
    // A port with both marks gets both lines, although hal_mirror_copy passes it over as a source.
    if (c[kObserver]) {
      snprintf(t, sizeof t, "observer port %u ifIndex=%s out=%llu\n", p.number, index(p.ifIndex).c_str(),
               static_cast<unsigned long long>(p.framesOut));
      text += t;
    }
  }
  return text;
}

}  // namespace peers
