// The simulated load balancer of one virtual switch, "lbCtl.<n>": it sends
// the health-check module's realm master ("shcRealmMaster.<n>") the service
// groups a test gives it: group creates and deletes (4526, 4528) and
// real-service adds and deletes (4564, 4570), in the hardware-abstraction
// layout, big-endian. It expects no answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace lbw {
constexpr ose::SIGSELECT kSgAdd = 4526, kSgDel = 4528, kRsAdd = 4564, kRsDel = 4570;
constexpr uint32_t kTag = 1234;
constexpr uint32_t kRsEntry = 132;
}  // namespace lbw

struct LbRealService {
  uint32_t id = 0, address = 0, weight = 1;
  uint16_t port = 80;
  uint8_t vRouter = 0;
  std::string name;
  bool backup = false;
};

struct LbServiceGroup {
  uint32_t id = 0, targetTable = 0;
  std::string name, profile;
  uint8_t type = 0, weight = 0, vRouter = 0, standby = 0;
  std::vector<LbRealService> services;
};

class LoadBalancer {
 public:
  LoadBalancer(ose::Kernel& kernel, uint8_t vSwitch);
  ~LoadBalancer();
  LoadBalancer(const LoadBalancer&) = delete;
  LoadBalancer& operator=(const LoadBalancer&) = delete;

  ose::PROCESS pid() const { return pid_; }
  // Each sends one request; false when the realm master is not there.
  bool createGroup(const LbServiceGroup& group);
  bool deleteGroup(uint32_t id);
  bool addServices(uint32_t group, const std::vector<LbRealService>& services);
  bool deleteServices(uint32_t group, const std::vector<uint32_t>& ids);
  // Any bytes (number included) as the load balancer, for malformed requests.
  bool sendRaw(const std::vector<uint8_t>& bytes);

  // The requests in their wire form.
  static std::vector<uint8_t> groupCreate(uint8_t vSwitch, const LbServiceGroup& group);
  static std::vector<uint8_t> groupDelete(uint8_t vSwitch, uint32_t id);
  static std::vector<uint8_t> servicesAdd(uint8_t vSwitch, uint32_t group, const std::vector<LbRealService>& services);
  static std::vector<uint8_t> servicesDelete(uint8_t vSwitch, uint32_t group, const std::vector<uint32_t>& ids);

 private:
  ose::Kernel& kernel_;
  uint8_t vSwitch_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
