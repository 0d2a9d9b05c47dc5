#include "nat_console.h"

#include <cstdlib>

#include "ose/ose.h"
#include "ose/wire.h"
#include "peers/if_names.h"

using ose::wire::put16;
using ose::wire::put32;

namespace {

// The signals (big-endian): +12 destination, +16 requester, +20 count, +24 entries.
constexpr uint32_t kAddNatRange = 0xF13, kNatRangeRsp = 0xF14, kRmNatRange = 0xF15, kAppArp = 0xF1C;
constexpr size_t kDest = 12, kSource = 16, kCount = 20, kEntries = 24;
constexpr uint32_t kRequester = 0x4E415400;  // "NAT"
constexpr uint32_t kNatAdded = 2;
// A range the router takes holds at most this many addresses.
constexpr uint64_t kNatRangeMax = 4096;
constexpr ose::OSTIME kAnswerMs = 2000;
// A change wakes the daemon, which pulls again: its view is read once the
// wake-up is answered, or after a second.
constexpr ose::OSTIME kSettleMs = 100, kPullMs = 1000;
constexpr uint32_t kUp = 3;
constexpr char kDefaultApp[] = "console.app";

const char* const kNatUsage = "nat takes nothing, add <id> <first>[-<last>] dev <lower interface> (vlan.10), or del <id>\n";
const char* const kAppUsage =
    "app-arp takes nothing, add <address> [dev <lower interface>] [app <name>], del <address> [app <name>], or "
    "end <name>\n";

bool number(const std::string& s, uint32_t* v) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(s.c_str(), &end, 10);
  if (s.empty() || *end || s[0] == '-' || n > 0xFFFFFFFFull) return false;
  *v = static_cast<uint32_t>(n);
  return true;
}

// The words after the first `from` as "dev <lower>" and "app <name>" pairs; the fault, empty when none.
std::string options(const std::vector<std::string>& args, size_t from, bool devAllowed, uint32_t* lower,
                    std::string* app) {
  for (size_t i = from; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return "no value after '" + args[i] + "'\n";
    const std::string& v = args[i + 1];
    if (args[i] == "dev" && devAllowed && lower && !*lower) {
      if (!peers::if_index(v, lower) || !*lower)
        return "no such interface '" + v + "' (a lower interface by its name, vlan.10)\n";
    } else if (args[i] == "app" && app) {
      *app = v;
    } else {
      return "unexpected '" + args[i] + "'\n";
    }
  }
  return "";
}

}  // namespace

NatConsole::NatConsole(ose::Kernel& k, const peers::LayerMgr& layers, const peers::GatedCore& gated,
                       std::string router, uint32_t layer)
    : kernel_(k), layers_(layers), gated_(gated), router_(std::move(router)), layer_(layer), natd_(k, "console.nat") {}

uint16_t NatConsole::ipIfOn(ose::PROCESS ip, uint32_t lower) const {
  auto find = [&]() -> uint16_t {
    std::optional<peers::LayerView> v = layers_.layer(layer_);
    if (!v) return 0;
    // A VLAN's or port's peer is its uplink, whose index is the layer's with an uplink id.
    for (const auto& [id, i] : v->interfaces)
      if (i.peerIf && (i.peerIf == lower || (i.peerIf & 0xFFFF0000) == lower)) return id;
    return 0;
  };
  if (uint16_t id = find()) return id;
  // Not heard of yet: the router reports all its interfaces when asked.
  layers_.request(ip, layer_ | 0xFFFF);
  const uint64_t until = ose::get_milliseconds() + kAnswerMs;
  uint16_t id = 0;
  while (!(id = find()) && ose::get_milliseconds() < until) ose::delay(10);
  return id;
}

// ---- NAT ranges -------------------------------------------------------------------------------

Console::Reply NatConsole::nat(const std::vector<std::string>& args) {
  if (args.empty()) return natList();
  if (args[0] == "add") return natAdd(args);
  if (args[0] == "del") return natDel(args);
  return {kNatUsage, false};
}

Console::Reply NatConsole::natAdd(const std::vector<std::string>& args) {
  uint32_t id = 0, lower = 0;
  if (args.size() < 3 || !number(args[1], &id)) return {kNatUsage, false};
  Range r;
  const std::string& span = args[2];
  const size_t dash = span.find('-');
  if (!console_ipv4(span.substr(0, dash), &r.first) ||
      (dash != std::string::npos && !console_ipv4(span.substr(dash + 1), &r.last)))
    return {"bad range '" + span + "' (a.b.c.d or a.b.c.d-e.f.g.h)\n", false};
  if (dash == std::string::npos) r.last = r.first;
  std::string fault = options(args, 3, true, &lower, nullptr);
  if (!fault.empty()) return {fault, false};
  if (!lower) return {"nat add needs dev <lower interface>\n", false};
  if (ranges_.count(id)) return {"refused: range " + args[1] + " exists\n", false};
  if (r.first > r.last) return {"refused: the first address is above the last\n", false};
  if (uint64_t{r.last} - r.first + 1 > kNatRangeMax)
    return {"refused: a range holds at most " + std::to_string(kNatRangeMax) + " addresses\n", false};
  ose::PROCESS ip = 0;
  if (!ose::hunt(router_.c_str(), 0, &ip, nullptr)) return {router_ + " does not run\n", false};
  r.lower = lower;
  r.ipIf = ipIfOn(ip, lower);
  if (!r.ipIf) return {"refused: " + peers::if_text(lower) + " has no interface of " + router_ + "\n", false};
  std::vector<uint8_t> s(kEntries + 12, 0);
  put32(s.data(), 0, kAddNatRange);
  put32(s.data(), kDest, layer_ | r.ipIf);
  put32(s.data(), kSource, kRequester);
  put16(s.data(), kCount, 1);
  put32(s.data(), kEntries, id);
  put32(s.data(), kEntries + 4, r.first);
  put32(s.data(), kEntries + 8, r.last);
  natd_.clear();
  natd_.send(ip, s);
  std::optional<peers::Reply> a = natd_.wait_for(kNatRangeRsp, kAnswerMs);
  if (!a || a->bytes.size() < kEntries + 8) return {"no answer from " + router_ + "\n", false};
  if (a->u32(kEntries + 4) != kNatAdded) return {"refused by " + router_ + "\n", false};
  ranges_[id] = r;
  return "range " + args[1] + " " + console_dotted(r.first) + "-" + console_dotted(r.last) + " added on " +
         peers::if_text(lower) + "\n";
}

Console::Reply NatConsole::natDel(const std::vector<std::string>& args) {
  uint32_t id = 0;
  if (args.size() != 2 || !number(args[1], &id)) return {kNatUsage, false};
  auto it = ranges_.find(id);
  if (it == ranges_.end()) return {"no range " + args[1] + "\n", false};
  ose::PROCESS ip = 0;
  if (!ose::hunt(router_.c_str(), 0, &ip, nullptr)) return {router_ + " does not run\n", false};
  // The removal names the interface the range was added on, and has no answer.
  std::vector<uint8_t> s(kEntries + 4, 0);
  put32(s.data(), 0, kRmNatRange);
  put32(s.data(), kDest, layer_ | it->second.ipIf);
  put32(s.data(), kSource, kRequester);
  put16(s.data(), kCount, 1);
  put32(s.data(), kEntries, id);
  natd_.send(ip, s);
  const std::string lower = peers::if_text(it->second.lower);
  ranges_.erase(it);
  return "range " + args[1] + " removed from " + lower + "\n";
}

Console::Reply NatConsole::natList() const {
  if (ranges_.empty()) return "no NAT ranges\n";
  std::string out;
  for (const auto& [id, r] : ranges_)
    out += "range " + std::to_string(id) + " " + console_dotted(r.first) + "-" + console_dotted(r.last) + " on " +
           peers::if_text(r.lower) + " (" + std::to_string(uint64_t{r.last} - r.first + 1) + " addresses)\n";
  return out;
}

// ---- application ARP entries -------------------------------------------------------------------

Console::Reply NatConsole::appArp(const std::vector<std::string>& args) {
  if (args.empty()) return entryList();
  if (args[0] == "add") return entryAdd(args);
  if (args[0] == "del") return entryDel(args);
  if (args[0] == "end" && args.size() == 2) {
    auto it = apps_.find(args[1]);
    if (it == apps_.end()) return {"no application " + args[1] + "\n", false};
    // Its death takes its entries with it.
    if (kernel_.alive(it->second->pid())) ose::kill_proc(it->second->pid());
    apps_.erase(it);
    for (auto e = entries_.begin(); e != entries_.end();)
      e = e->first.first == args[1] ? entries_.erase(e) : std::next(e);
    return "application " + args[1] + " ended\n";
  }
  return {kAppUsage, false};
}

peers::Recorder& NatConsole::app(const std::string& name) {
  auto it = apps_.find(name);
  if (it == apps_.end()) it = apps_.emplace(name, std::make_unique<peers::Recorder>(kernel_, name.c_str())).first;
  return *it->second;
}

bool NatConsole::request(const std::string& name, bool add, uint32_t address, uint32_t lower, int32_t* result) {
  ose::PROCESS ip = 0;
  if (!ose::hunt(router_.c_str(), 0, &ip, nullptr)) return false;
  std::vector<uint8_t> s(kEntries + 16, 0);
  put32(s.data(), 0, kAppArp);
  put32(s.data(), kDest, layer_);
  put32(s.data(), kSource, kRequester);
  put32(s.data(), kCount, 1);
  s[kEntries] = add ? 1 : 0;
  // The lower interface at bytes 1 to 4 of the entry.
  for (int b = 0; b < 4; ++b) s[kEntries + 1 + b] = static_cast<uint8_t>(lower >> (24 - 8 * b));
  put32(s.data(), kEntries + 8, address);
  peers::Recorder& a = app(name);
  a.clear();
  a.send(ip, s);
  std::optional<peers::Reply> back = a.wait_for(kAppArp, kAnswerMs);
  if (!back || back->bytes.size() < s.size()) return false;
  *result = static_cast<int32_t>(back->u32(kEntries + 12));
  return true;
}

Console::Reply NatConsole::entryAdd(const std::vector<std::string>& args) {
  uint32_t address = 0, lower = 0;
  std::string name = kDefaultApp;
  if (args.size() < 2 || !console_ipv4(args[1], &address)) return {kAppUsage, false};
  std::string fault = options(args, 2, true, &lower, &name);
  if (!fault.empty()) return {fault, false};
  int32_t result = 0;
  if (!request(name, true, address, lower, &result)) return {"no answer from " + router_ + "\n", false};
  entries_[{name, address}] = Entry{lower, result};
  if (result != 0) return {"refused: the ARP cache did not take " + console_dotted(address) + "\n", false};
  settle();
  return name + " " + console_dotted(address) + " " + where(address, lower) + "\n";
}

Console::Reply NatConsole::entryDel(const std::vector<std::string>& args) {
  uint32_t address = 0;
  std::string name = kDefaultApp;
  if (args.size() < 2 || !console_ipv4(args[1], &address)) return {kAppUsage, false};
  std::string fault = options(args, 2, false, nullptr, &name);
  if (!fault.empty()) return {fault, false};
  int32_t result = 0;
  if (!request(name, false, address, 0, &result)) return {"no answer from " + router_ + "\n", false};
  entries_.erase({name, address});
  if (result != 0) return {"refused: " + name + " has no entry " + console_dotted(address) + "\n", false};
  return name + " " + console_dotted(address) + " deleted\n";
}

void NatConsole::settle() const {
  ose::delay(kSettleMs);
  const uint64_t until = ose::get_milliseconds() + kPullMs;
  while (gated_.wakes() != gated_.wakeAnswers() && ose::get_milliseconds() < until) ose::delay(10);
}

std::string NatConsole::where(uint32_t address, uint32_t lower) const {
  // The router installs an entry on the up interface of the address's subnet
  // (or the one asked for), and keeps it waiting while there is none.
  for (const peers::GatedAddr& a : gated_.addresses()) {
    if ((lower && a.lower != lower) || ((a.address ^ address) & a.mask) != 0) continue;
    for (const peers::GatedIf& i : gated_.interfaces())
      if (i.lower == a.lower) return i.state == kUp ? "on " + peers::if_text(a.lower)
                                                    : "waiting: " + peers::if_text(a.lower) + " is down";
  }
  return "waiting: no interface holds its subnet";
}

Console::Reply NatConsole::entryList() const {
  if (entries_.empty()) return "no application ARP entries\n";
  settle();
  std::string out;
  for (const auto& [key, e] : entries_)
    out += key.first + " " + console_dotted(key.second) + " " +
           (e.result != 0 ? std::string("refused by the ARP cache") : where(key.second, e.lower)) + "\n";
  return out;
}
