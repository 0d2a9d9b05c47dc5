// The console as the load balancer of virtual switch 1 ("lbCtl.1"): service
// groups with their profile, virtual router and real services go to the
// health-check realm master as the load balancer sends them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "ose/kernel.h"
#include "peers/load_balancer.h"

class LbConsole {
 public:
  explicit LbConsole(ose::Kernel& k);

  // "lb group add <id> <profile> <vRouter> [<rs id>@<address>[:<port>]...]",
  // "lb group delete <id>", "lb rs add <group> <rs id>@<address>[:<port>]...",
  // "lb rs delete <group> <rs id>...", and "lb": the groups sent.
  Console::Reply lb(const std::vector<std::string>& args);

 private:
  struct Group {
    std::string profile;
    uint8_t vRouter = 0;
    std::vector<uint32_t> services;
  };
  Console::Reply groupAdd(const std::vector<std::string>& args);
  Console::Reply groupDelete(const std::vector<std::string>& args);
  Console::Reply rsAdd(const std::vector<std::string>& args);
  Console::Reply rsDelete(const std::vector<std::string>& args);
  Console::Reply list() const;
  // Real services from args[from..]; an error text, empty when all parse.
  std::string services(const std::vector<std::string>& args, size_t from, uint8_t vRouter,
                       std::vector<peers::LbRealService>* out) const;

  peers::LoadBalancer lb_;
  std::map<uint32_t, Group> groups_;
};
