// The service groups of one virtual switch as the load balancer announces
// them (service-group add and delete, real-service add and delete), kept by
// the realm master. Each group is held as its fixed-layout image, the bytes
// the realm master sends on to the probe and results processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "ose/ose.h"
#include "utils/sysalloc.h"

// Layout of a service-group image (big-endian): a 156-byte header, then
// 92-byte real services. Readers of an image received from another process
// check its size against kGroupHeader + 92 * count first.
namespace shcgrp {
constexpr uint32_t kLink = 0, kCount = 4, kType = 8, kGroup = 12, kTtId = 16, kName = 20, kProfile = 85,
                   kWeight = 150, kVrouter = 151, kStandby = 152;
constexpr uint32_t kNameWidth = 65;
constexpr uint32_t kHeader = 156, kService = 92;
// The configuration message carries 260 + 92 * count bytes of an image.
constexpr uint32_t kCarried = 260;
namespace rs {
constexpr uint32_t kId = 0, kAddress = 4, kRealm = 8, kState = 9, kPort = 10, kWeight = 12, kName = 16,
                   kFarEnd = 84, kRole = 88;
constexpr uint32_t kNameWidth = 68;
}  // namespace rs
// Real services an image can hold: more than any load balancer sends, and
// what keeps an image's size within 32 bits.
constexpr uint32_t kMaxServices = 4096;
}  // namespace shcgrp

// Configuration operations of every record and message that carries one.
enum ShcCfgOperation : uint32_t {
  SHC_CREATE_OPER = 1,
  SHC_MODIFY_OPER = 2,
  SHC_DELETE_OPER = 3,
  SHC_ADD_RS_OPER = 4,
  SHC_DEL_RS_OPER = 5,
};

// One image: a group's header and its real services, zero-filled up to at
// least what a configuration message carries of it.
struct ShcRealServiceGroup {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;  // allocated bytes
  ShcRealServiceGroup* older = nullptr;  // in an addition chain: the next older addition

  uint32_t count() const;
  uint32_t group() const;
  uint8_t vrouter() const;
  uint32_t ttId() const;
  const char* name() const;     // always terminated inside the image
  const char* profile() const;  // likewise
  // The bytes a configuration message carries: 260 + 92 * count.
  uint32_t carried() const;
};

// One entry of the group list.
struct ShcRawGroupEntry {
  ShcRawGroupEntry* next = nullptr;
  ShcRawGroupEntry* prev = nullptr;
  uint32_t operation = 0;
  ShcRealServiceGroup shcRealServiceGroup;
  // Real-service additions of the group, newest first.
  ShcRealServiceGroup* additions = nullptr;
  uint64_t filed = 0;  // order of filing: the list's order
};

class ServiceGroupConfig {
 public:
  ServiceGroupConfig() = default;
  ~ServiceGroupConfig();
  ServiceGroupConfig(const ServiceGroupConfig&) = delete;
  ServiceGroupConfig& operator=(const ServiceGroupConfig&) = delete;

  // Each files one request of `size` bytes (checked against the layout and
  // the counts it claims: a request that does not hold what it claims files
  // nothing) and marks the entry it changed. None answers or frees it.
  // False when the request was refused.
  bool ServiceGroupCreateReqHandler(const ose::SIGNAL* req, uint32_t size);
  bool ServiceGroupDeleteReqHandler(const ose::SIGNAL* req, uint32_t size);
  bool RealServiceAddReqHandler(const ose::SIGNAL* req, uint32_t size);
  bool RealServiceDeleteReqHandler(const ose::SIGNAL* req, uint32_t size);

  ShcRawGroupEntry* SearchForServiceGroup(uint32_t id) const;
  // The first entry after `after` (from the head when null) of that profile.
  ShcRawGroupEntry* SearchForServiceGroup(const ShcRawGroupEntry* after, const char* profileName) const;
  ShcRawGroupEntry* ServeChangedEntriesList() const { return changedEntry_; }
  uint32_t ClearList();

  // The head of the list, for the profile table.
  ShcRawGroupEntry** head() { return &serviceGroupListHead_; }
  ShcRawGroupEntry* tail() const { return serviceGroupListTail_; }
  uint32_t size() const;

 private:
  bool file(ShcRawGroupEntry* e, uint32_t operation);
  void unlink(ShcRawGroupEntry* e);
  void forgetProfile(const ShcRawGroupEntry* e);
  static void removeService(ShcRealServiceGroup& g, uint32_t id);

  ShcRawGroupEntry* serviceGroupListHead_ = nullptr;
  ShcRawGroupEntry* serviceGroupListTail_ = nullptr;
  ShcRawGroupEntry* changedEntry_ = nullptr;
  // A deletion entry lives outside the list until the next request.
  ShcRawGroupEntry* detached_ = nullptr;
  // The listed entries by group id.
  using Index = std::map<uint32_t, ShcRawGroupEntry*, std::less<uint32_t>,
                         sys::StdAllocator<std::pair<const uint32_t, ShcRawGroupEntry*>>>;
  Index index_;
  // The listed entries by profile name, in list order.
  using Filed = std::map<uint64_t, ShcRawGroupEntry*, std::less<uint64_t>,
                         sys::StdAllocator<std::pair<const uint64_t, ShcRawGroupEntry*>>>;
  std::map<sys::string, Filed, sys::TextLess, sys::StdAllocator<std::pair<const sys::string, Filed>>> byProfile_;
  uint64_t filings_ = 0;
};

// Writes the real services of one image to the shell's output (the debug dump).
void DumpRealServiceGroup(const ShcRealServiceGroup* group);
