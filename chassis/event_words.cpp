#include "event_words.h"

#include <cstring>

#include "embmgt/embmgt_events.h"
#include "ose/wire.h"
#include "peers/if_names.h"

namespace {

constexpr size_t kId = 12, kArgs = 80;

// The interfaces table's operational status (up 1, down 2, testing 3, unknown 4, uninitialized 5).
const char* oper_text(uint32_t s) {
  static const char* const texts[] = {"up", "down", "testing", "unknown", "uninitialized"};
  return s >= 1 && s <= 5 ? texts[s - 1] : "?";
}

bool has(const std::vector<uint8_t>& e, size_t bytes) { return e.size() >= kArgs + bytes; }
uint32_t word(const std::vector<uint8_t>& e, size_t at) { return ose::wire::get32(e.data(), kArgs + at); }
std::string text(const std::vector<uint8_t>& e, size_t size) {
  const char* p = reinterpret_cast<const char*>(e.data() + kArgs);
  return std::string(p, strnlen(p, size));
}

}  // namespace

std::optional<std::string> board_event_text(const std::vector<uint8_t>& e) {
  if (e.size() < kArgs) return std::nullopt;
  uint32_t id = ose::wire::get32(e.data(), kId);
  if ((id == rfc_trap_link_down.id || id == rfc_trap_link_up.id) && has(e, 12))
    return std::string(id == rfc_trap_link_up.id ? "link up " : "link down ") + peers::if_text(word(e, 0)) +
           " (admin " + (word(e, 4) ? "up" : "down") + ", operational " + oper_text(word(e, 8)) + ")";
  if (id == rfc_trap_new_root.id) return "spanning tree: the bridge became the root";
  if (id == rfc_trap_topology_change.id) return "spanning tree: topology change";
  if (id == rfc_trap_vrrp_new_master.id && has(e, 4)) {
    uint32_t a = word(e, 0);
    return "VRRP: new master " + std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
  }
  const std::pair<const EventRecord*, const char*> agent[] = {
      {&embmgtevt_registering_tables, "registering its tables"},
      {&embmgtevt_replaying_tables, "replaying its tables"},
      {&embmgtevt_replay_done, "replay done"},
  };
  for (const auto& [rec, what] : agent)
    if (id == rec->id && has(e, 32)) return "[" + text(e, 32) + "] " + what;
  return std::nullopt;
}
