// The console as the NAT sender and the ARP-owning applications of virtual
// router 0, which on this board are outside peers the operator plays: NAT
// ranges go to the router as 0xF13 and 0xF15, application ARP entries as
// 0xF1C from a process per application, and the router's answers come back
// in words.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "ose/kernel.h"
#include "peers/gated_core.h"
#include "peers/layer_mgr.h"
#include "peers/recorder.h"

class NatConsole {
 public:
  // `router` is the IP router's process name (ip.0), `layer` its layer index;
  // `layers` tells which IP interface is stacked on a lower interface, and
  // `gated`, the router's daemon, its interfaces' states and addresses.
  NatConsole(ose::Kernel& k, const peers::LayerMgr& layers, const peers::GatedCore& gated, std::string router,
             uint32_t layer);

  // "nat add <id> <first>[-<last>] dev <lower interface>", "nat del <id>",
  // and "nat": the ranges the router took, with their interface.
  Console::Reply nat(const std::vector<std::string>& args);
  // "app-arp add <address> [dev <lower interface>] [app <name>]",
  // "app-arp del <address> [app <name>]", "app-arp end <name>" (the
  // application dies), and "app-arp": the entries with their application
  // and the interface whose ARP cache holds them.
  Console::Reply appArp(const std::vector<std::string>& args);

 private:
  struct Range {
    uint32_t first = 0, last = 0;
    uint32_t lower = 0;  // the lower interface it was added on
    uint16_t ipIf = 0;   // the IP interface's id there
  };
  struct Entry {
    uint32_t lower = 0;  // the lower interface asked for; 0 by subnet
    int32_t result = 0;  // the router's answer to the add
  };
  Console::Reply natAdd(const std::vector<std::string>& args);
  Console::Reply natDel(const std::vector<std::string>& args);
  Console::Reply natList() const;
  Console::Reply entryAdd(const std::vector<std::string>& args);
  Console::Reply entryDel(const std::vector<std::string>& args);
  Console::Reply entryList() const;
  // The router's id of the IP interface stacked on `lower`; 0 none.
  uint16_t ipIfOn(ose::PROCESS ip, uint32_t lower) const;
  // The application's process, started on first use.
  peers::Recorder& app(const std::string& name);
  // Sends one entry as the application and returns the router's result;
  // false when the request did not come back.
  bool request(const std::string& name, bool add, uint32_t address, uint32_t lower, int32_t* result);
  // Waits until the daemon has pulled what the last change told it of.
  void settle() const;
  // Where the router holds an entry, as its daemon last saw the interfaces.
  std::string where(uint32_t address, uint32_t lower) const;

  ose::Kernel& kernel_;
  const peers::LayerMgr& layers_;
  const peers::GatedCore& gated_;
  std::string router_;
  uint32_t layer_;
  peers::Recorder natd_;
  std::map<uint32_t, Range> ranges_;
  std::map<std::string, std::unique_ptr<peers::Recorder>> apps_;
  // By application, then address.
  std::map<std::pair<std::string, uint32_t>, Entry> entries_;
};
