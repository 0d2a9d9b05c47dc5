#include "route_console.h"

#include <cstdlib>

#include "ose/ose.h"
#include "peers/if_names.h"

namespace {

// How long the router has to acknowledge a push.
constexpr ose::OSTIME kAckMs = 1000;
// The protocol word of a route the daemon learnt (the router's own routes are 1).
constexpr uint32_t kStaticProto = 2;
// An acknowledged route's state word.
constexpr uint32_t kActive = 4, kInactive = 2, kNotProgrammed = 3;

const char* const kUsage =
    "route takes add or del, <destination>/<length>, and via <gateway> or dev <lower interface> (vlan.10) or "
    "both\n";

std::string state_name(uint32_t state) {
  switch (state) {
    case kActive: return "active";
    case kInactive: return "inactive";
    case kNotProgrammed: return "not programmed";
    case 0: return "not in the table";
    default: return "state " + std::to_string(state);
  }
}

// Why the router refused an add, from the fields it changed.
std::string refusal(const peers::GatedRoute& sent, const peers::GatedRoute& acked) {
  if (acked.gateway == 0xFFFFFFFF && sent.gateway == 0) return "refused: it needs a gateway or an interface";
  if (acked.gateway == 0xFFFFFFFF) return "refused: the gateway is in a reserved range";
  if (sent.ifIndex) return "refused: " + peers::if_text(sent.ifIndex) + " is no interface of the router, or "
                           "another route of that destination is in the table";
  return "refused: another route of that destination is in the table";
}

std::string text_of(const peers::GatedRoute& r) {
  std::string out = console_dotted(r.destination) + "/" + std::to_string(__builtin_popcount(r.mask));
  if (r.gateway) out += " via " + console_dotted(r.gateway);
  if (r.ifIndex) out += " dev " + peers::if_text(r.ifIndex);
  return out;
}

// The words after add|del as a route; the fault in words, empty when none.
std::string parse_route(const std::vector<std::string>& args, peers::GatedRoute* r) {
  const std::string& net = args[1];
  const size_t slash = net.find('/');
  if (slash == std::string::npos) return "no /<length> after the destination '" + net + "'\n";
  const std::string len = net.substr(slash + 1);
  char* end = nullptr;
  const unsigned long bits = std::strtoul(len.c_str(), &end, 10);
  if (len.empty() || len.size() > 2 || *end || bits > 32) return "bad length '/" + len + "' (0..32)\n";
  if (!console_ipv4(net.substr(0, slash), &r->destination))
    return "bad destination '" + net.substr(0, slash) + "' (a.b.c.d)\n";
  r->mask = bits ? ~uint32_t{0} << (32 - bits) : 0;
  if (r->destination & ~r->mask) return "the destination " + net + " has bits outside its length\n";
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return "no value after '" + args[i] + "'\n";
    const std::string& v = args[i + 1];
    if (args[i] == "via" && !r->gateway) {
      if (!console_ipv4(v, &r->gateway) || !r->gateway) return "bad gateway '" + v + "' (a.b.c.d)\n";
    } else if (args[i] == "dev" && !r->ifIndex) {
      if (!peers::if_index(v, &r->ifIndex) || !r->ifIndex)
        return "no such interface '" + v + "' (a lower interface by its name, vlan.10)\n";
    } else {
      return "unexpected '" + args[i] + "'; " + kUsage;
    }
  }
  return "";
}

}  // namespace

bool RouteConsole::push(const std::vector<peers::GatedRoute>& sent, std::vector<peers::GatedRoute>* acked) {
  ose::PROCESS ip = 0;
  if (!ose::hunt(router_.c_str(), 0, &ip, nullptr)) return false;
  const size_t before = gated_.acks().size();
  gated_.pushRoutes(ip, sent, true);
  const uint64_t until = ose::get_milliseconds() + kAckMs;
  while (gated_.acks().size() == before && ose::get_milliseconds() < until) ose::delay(10);
  if (gated_.acks().size() == before) return false;
  *acked = gated_.acks().back().routes;
  // An answer of an earlier push that came too late is none of this one's.
  if (acked->size() != sent.size()) return false;
  for (size_t i = 0; i < sent.size(); ++i)
    if ((*acked)[i].destination != sent[i].destination) return false;
  return true;
}

Console::Reply RouteConsole::route(const std::vector<std::string>& args) {
  if (args.size() < 2 || (args[0] != "add" && args[0] != "del")) return {kUsage, false};
  peers::GatedRoute r;
  r.proto = kStaticProto;
  r.add = args[0] == "add" ? 1 : 0;
  std::string fault = parse_route(args, &r);
  if (!fault.empty()) return {fault, false};
  const auto key = std::make_pair(r.destination, r.mask);
  auto known = pushed_.find(key);
  // A delete names the route by its destination; what it leaves out is the added route's.
  if (!r.add && known != pushed_.end() && !r.gateway && !r.ifIndex) {
    r.gateway = known->second.gateway;
    r.ifIndex = known->second.ifIndex;
  }
  std::vector<peers::GatedRoute> acked;
  if (!push({r}, &acked)) return {"no acknowledgement from " + router_ + "\n", false};
  const uint32_t state = acked[0].add;
  if (r.add) {
    if (!state) return {refusal(r, acked[0]) + "\n", false};
    pushed_[key] = r;
    pushed_[key].add = state;
  } else if (known != pushed_.end() && known->second.gateway == r.gateway && known->second.ifIndex == r.ifIndex) {
    // The router keeps a route that another one's delete does not match.
    if (!state) pushed_.erase(known);
  }
  return text_of(r) + " " + state_name(state) + "\n";
}

Console::Reply RouteConsole::routes(const std::vector<std::string>& args) {
  if (!args.empty()) return {"routes takes nothing\n", false};
  if (pushed_.empty()) return "no routes pushed\n";
  std::vector<peers::GatedRoute> sent;
  for (const auto& [key, r] : pushed_) {
    sent.push_back(r);
    sent.back().add = 1;
  }
  std::vector<peers::GatedRoute> acked;
  // A push holds at most 255 routes; the operator's are far fewer.
  const bool answered = sent.size() <= 255 && push(sent, &acked);
  std::string out;
  size_t i = 0;
  for (auto& [key, r] : pushed_) {
    if (answered) r.add = acked[i++].add;
    out += text_of(r) + " " + state_name(r.add) + "\n";
  }
  if (!answered) out += "(states as last acknowledged: no acknowledgement from " + router_ + ")\n";
  return out;
}
