// The LAG manager "lagMgr": the owner of the lagId rows. Each row it takes
// (a create, or a stored row replayed at its start) starts one "lag" process
// of the protocol module, with the LAG's id and name as its arguments; the
// row's removal ends that process with the shutdown request 270 (answered
// 271) once the LAG has had the removal too. At most 22 LAGs run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ose/kernel.h"

namespace peers {

class LagManager {
 public:
  static constexpr char kProcessName[] = "lagMgr";
  static constexpr uint32_t kMaxLags = 22;
  // LAG ids a row may name; an unnumbered row gets the lowest free one.
  static constexpr uint32_t kFirstId = 1, kLastId = 256;
  // The LAG's removal reaches the manager and the LAG process in either
  // order: the shutdown waits this long after the manager's.
  static constexpr ose::OSTIME kShutdownDelayMs = 200;
  struct Lag {
    std::string name;
    ose::PROCESS pid = 0;
  };

  // Spawns the manager; it starts LAG processes through the module's
  // management process of that name.
  explicit LagManager(ose::Kernel& kernel, std::string moduleMgmt = "GarnivoMgmt", ose::OSPRIORITY priority = 16);
  ~LagManager();
  LagManager(const LagManager&) = delete;
  LagManager& operator=(const LagManager&) = delete;

  ose::PROCESS pid() const { return pid_; }
  // The running LAGs by id.
  std::map<uint32_t, Lag> lags() const;

  struct State;

 private:
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
