// The IP-level socket options of UDP and raw sockets: the TTL of outgoing
// packets and a fixed source address.
#include <cstring>

#include "in_bytes.h"
#include "netstack/stack.h"

namespace netstack {

int Inet::ip_ctloutput(socket* so, int dir, int level, int name, void* val, int* len) {
  auto* inp = static_cast<inpcb*>(so->so_pcb);
  if (!inp) return err::INVAL;
  if (level != IPPROTO_IP || (name != IP_TTL_OPT && name != IP_SRCADDR)) return err::NOPROTOOPT;
  if (dir == PRCO_SETOPT) {
    if (*len < 4) return err::INVAL;
    if (!val) return err::FAULT;
    if (name == IP_TTL_OPT) {
      int32_t v;
      std::memcpy(&v, val, sizeof v);
      inp->inp_ip_ttl = static_cast<uint8_t>(v);
    } else {
      inp->inp_srcaddr = inb::get32(static_cast<const uint8_t*>(val));
    }
    return 0;
  }
  uint8_t out[4];
  if (name == IP_TTL_OPT) {
    int32_t v = inp->inp_ip_ttl;
    std::memcpy(out, &v, sizeof v);
  } else {
    inb::put32(out, inp->inp_srcaddr);
  }
  int n = *len < 4 ? (*len > 0 ? *len : 0) : 4;
  if (n > 0 && !val) return err::FAULT;
  if (n > 0) std::memcpy(val, out, static_cast<size_t>(n));
  *len = n;
  return 0;
}

}  // namespace netstack
