// The load balancer's console commands.
#include "lb_console.h"

#include <algorithm>

namespace {

constexpr const char* kUsage =
    "lb group add <id> <profile> <vRouter> [<rs id>@<address>[:<port>]...] | lb group delete <id> | "
    "lb rs add <group> <rs id>@<address>[:<port>]... | lb rs delete <group> <rs id>...\n";

// A whole decimal number of at most `max`.
bool number(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *value = std::stoull(text);
  return *value <= max;
}
bool id32(const std::string& text, uint32_t* id) {
  uint64_t v = 0;
  if (!number(text, 0xFFFFFFFFu, &v)) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

LbConsole::LbConsole(ose::Kernel& k) : lb_(k, 1) {}

Console::Reply LbConsole::lb(const std::vector<std::string>& args) {
  if (args.empty()) return list();
  if (args.size() >= 2 && args[0] == "group" && args[1] == "add") return groupAdd(args);
  if (args.size() >= 2 && args[0] == "group" && args[1] == "delete") return groupDelete(args);
  if (args.size() >= 2 && args[0] == "rs" && args[1] == "add") return rsAdd(args);
  if (args.size() >= 2 && args[0] == "rs" && args[1] == "delete") return rsDelete(args);
  return {std::string("usage: ") + kUsage, false};
}

std::string LbConsole::services(const std::vector<std::string>& args, size_t from, uint8_t vRouter,
                                std::vector<peers::LbRealService>* out) const {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    size_t at = a.find('@');
    size_t colon = a.find(':', at == std::string::npos ? 0 : at);
    peers::LbRealService s;
    std::string address = at == std::string::npos ? "" : a.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
    uint64_t port = 80;
    if (at == std::string::npos || !id32(a.substr(0, at), &s.id) || !console_ipv4(address, &s.address) ||
        (colon != std::string::npos && (!number(a.substr(colon + 1), 0xFFFF, &port) || port == 0)))
      return "bad real service '" + a + "' (<rs id>@<a.b.c.d>[:<port>])\n";
    for (const peers::LbRealService& o : *out)
      if (o.id == s.id) return "real service " + std::to_string(s.id) + " given twice\n";
    s.port = static_cast<uint16_t>(port);
    s.vRouter = vRouter;
    s.name = "rs" + std::to_string(s.id);
    out->push_back(s);
  }
  return "";
}

Console::Reply LbConsole::groupAdd(const std::vector<std::string>& args) {
  uint32_t id = 0;
  uint64_t vRouter = 0;
  if (args.size() < 5 || !id32(args[2], &id) || !number(args[4], 255, &vRouter))
    return {"usage: lb group add <id> <profile> <vRouter 0-255> [<rs id>@<address>[:<port>]...]\n", false};
  if (args[3].empty() || args[3].size() > 63) return {"a profile name has 1 to 63 characters\n", false};
  peers::LbServiceGroup g;
  g.id = id;
  g.name = "sg" + std::to_string(id);
  g.profile = args[3];
  g.vRouter = static_cast<uint8_t>(vRouter);
  std::string fault = services(args, 5, g.vRouter, &g.services);
  if (!fault.empty()) return {fault, false};
  if (!lb_.createGroup(g)) return {"shcRealmMaster.1 does not run\n", false};
  Group& kept = groups_[id];
  kept = Group{g.profile, g.vRouter, {}};
  for (const peers::LbRealService& s : g.services) kept.services.push_back(s.id);
  return "group " + std::to_string(id) + " sent: profile " + g.profile + ", vRouter " + std::to_string(vRouter) + ", " +
         std::to_string(g.services.size()) + " real service(s)\n";
}

Console::Reply LbConsole::groupDelete(const std::vector<std::string>& args) {
  uint32_t id = 0;
  if (args.size() != 3 || !id32(args[2], &id)) return {"usage: lb group delete <id>\n", false};
  if (!lb_.deleteGroup(id)) return {"shcRealmMaster.1 does not run\n", false};
  groups_.erase(id);
  return "group " + std::to_string(id) + " delete sent\n";
}

Console::Reply LbConsole::rsAdd(const std::vector<std::string>& args) {
  uint32_t id = 0;
  if (args.size() < 4 || !id32(args[2], &id)) return {"usage: lb rs add <group> <rs id>@<address>[:<port>]...\n", false};
  auto g = groups_.find(id);
  if (g == groups_.end()) return {"no group " + args[2] + " was sent\n", false};
  std::vector<peers::LbRealService> added;
  std::string fault = services(args, 3, g->second.vRouter, &added);
  if (!fault.empty()) return {fault, false};
  for (const peers::LbRealService& s : added)
    if (std::count(g->second.services.begin(), g->second.services.end(), s.id))
      return {"group " + args[2] + " has real service " + std::to_string(s.id) + "\n", false};
  if (!lb_.addServices(id, added)) return {"shcRealmMaster.1 does not run\n", false};
  for (const peers::LbRealService& s : added) g->second.services.push_back(s.id);
  return std::to_string(added.size()) + " real service(s) added to group " + args[2] + "\n";
}

Console::Reply LbConsole::rsDelete(const std::vector<std::string>& args) {
  uint32_t id = 0;
  if (args.size() < 4 || !id32(args[2], &id)) return {"usage: lb rs delete <group> <rs id>...\n", false};
  auto g = groups_.find(id);
  if (g == groups_.end()) return {"no group " + args[2] + " was sent\n", false};
  std::vector<uint32_t> ids;
  for (size_t i = 3; i < args.size(); ++i) {
    uint32_t rs = 0;
    if (!id32(args[i], &rs)) return {"bad real service id '" + args[i] + "'\n", false};
    if (!std::count(g->second.services.begin(), g->second.services.end(), rs))
      return {"group " + args[2] + " has no real service " + args[i] + "\n", false};
    ids.push_back(rs);
  }
  if (!lb_.deleteServices(id, ids)) return {"shcRealmMaster.1 does not run\n", false};
  std::vector<uint32_t>& kept = g->second.services;
  for (uint32_t rs : ids) kept.erase(std::remove(kept.begin(), kept.end(), rs), kept.end());
  return std::to_string(ids.size()) + " real service(s) deleted from group " + args[2] + "\n";
}

Console::Reply LbConsole::list() const {
  if (groups_.empty()) return "no groups sent\n";
  std::string out;
  for (const auto& [id, g] : groups_) {
    out += "group " + std::to_string(id) + " profile " + g.profile + " vRouter " + std::to_string(g.vRouter) + ":";
    for (uint32_t rs : g.services) out += " " + std::to_string(rs);
    out += "\n";
  }
  return out;
}
