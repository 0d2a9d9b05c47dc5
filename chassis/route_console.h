// The console as the routing daemon of virtual router 0, for a board whose
// daemon is the simulated one: the operator's routes go to the router as the
// daemon's pushes, and its acknowledgements come back in words.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "peers/gated_core.h"

class RouteConsole {
 public:
  // `router` is the IP router's process name (ip.0).
  RouteConsole(peers::GatedCore& gated, std::string router) : gated_(gated), router_(std::move(router)) {}

  // "route add|del <dest>/<len> [via <gateway>] [dev <lower interface>]":
  // pushes the route, asking for the acknowledgement, and shows the state the
  // router gave it.
  Console::Reply route(const std::vector<std::string>& args);
  // "routes": each route pushed and not deleted, with the state the router
  // acknowledges for it now (each is pushed again as it was, which the
  // router takes as no change).
  Console::Reply routes(const std::vector<std::string>& args);

 private:
  // The router's acknowledgement of a push of `sent`; false when it sent none.
  bool push(const std::vector<peers::GatedRoute>& sent, std::vector<peers::GatedRoute>* acked);

  peers::GatedCore& gated_;
  std::string router_;
  // The routes added, by destination and mask, with their last acknowledged state.
  std::map<std::pair<uint32_t, uint32_t>, peers::GatedRoute> pushed_;
};
