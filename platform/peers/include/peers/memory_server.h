// The memory server "ose_mms" and its cleanup process "mms_cleanup": regions
// of memory for the load modules, each module's from one arena reserved for it
// (twice its 64 MB), so that one module cannot
// take another's memory. Freed regions become inaccessible. Requests can be
// refused with any of the server's error codes, left unanswered, or kill the
// server, so that callers meet every failure.
//
// The arenas belong to the kernel: modules that are torn down with the kernel
// still reach their memory after the server's processes are gone. An arena is
// given back when its module's load has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace mms {
constexpr ose::SIGSELECT kAlloc = 0x77EE, kAllocReply = 0x77EF;
constexpr ose::SIGSELECT kFree = 0x77F6, kFreeReply = 0x77F7;
constexpr ose::SIGSELECT kQuery = 0x77FA, kQueryReply = 0x77FB;
constexpr ose::SIGSELECT kListDomains = 0x77FE, kDomain = 0x77FF;
constexpr ose::SIGSELECT kProtect = 0x7815, kProtectReply = 0x7816;
constexpr ose::SIGSELECT kUnprotect = 0x7817, kUnprotectReply = 0x7818;
// "mms_cleanup".
constexpr ose::SIGSELECT kRegister = 0x1C01, kWithdraw = 0x1C02;
constexpr ose::SIGSELECT kCodeAccess = 0x1C03, kCodeAccessReply = 0x1C04;

// Allocation request.
constexpr size_t kAllocSize = 68;
constexpr size_t kDomainSelector = 4, kFixedAddress = 8, kAddress = 12, kSize = 16, kAccess = 20, kCacheType = 32;
constexpr size_t kName = 36, kNameWidth = 32;
constexpr uint32_t kAnyDomain = 0xFFFFFFFF;
// Replies: status; the region's address and access code; the free-memory figure.
constexpr size_t kStatus = 4, kReplyAddress = 8, kReplyAccess = 12, kFreeFigure = 12;
// Free request and the cleanup process's requests: +4 address, +8 owner block.
constexpr size_t kRegion = 4, kOwner = 8;
// Protect and unprotect: +4 domain, +8 region address.
constexpr size_t kProtectDomain = 4, kProtectAddress = 8;
// Domain record: status 0 while records follow, 1 at the end.
constexpr size_t kDomainId = 8, kDomainName = 12, kDomainNameWidth = 32, kInUse = 44, kLockCount = 48;
constexpr size_t kEntryCount = 52, kEntries = 56, kEntrySize = 56;
// Region entry.
constexpr size_t kEntryAddress = 0, kEntrySizeField = 4, kEntryName = 8, kEntryResident = 40, kEntryAccess = 44;
constexpr size_t kEntryType = 48, kEntryCache = 52;
constexpr uint32_t kListMore = 0, kListEnd = 1;

constexpr uint32_t kOk = 0;
constexpr uint32_t kBadDomain = 0x10, kBadRegion = 0x12, kBadAddress = 0x14, kBadSize = 0x16;
constexpr uint32_t kBadParameter = 0x18, kOverlap = 0x20, kUnknownSignal = 0x40, kNoMemory = 0x41;
constexpr uint32_t kReadWrite = 15;  // "s_rw/u_rw"
constexpr uint32_t kPage = 4096;
}  // namespace mms

struct MemoryServerConfig {
  // Room past a module's 64 MB, so that holes between its regions do not
  // refuse growth below the module's own limit.
  uint32_t arena_size = 128u << 20;
  bool cleanup = true;  // also start "mms_cleanup"
  ose::OSPRIORITY priority = 10;
};

class MemoryServer {
 public:
  static constexpr char kProcessName[] = "ose_mms";
  static constexpr char kCleanupName[] = "mms_cleanup";

  struct Region {
    uint32_t address = 0;
    uint32_t size = 0;  // as requested
    std::string name;
    std::string module;     // empty: outside any load module
    ose::PROCESS requester = 0;
    uint32_t access = mms::kReadWrite;
    bool resident = true;
    bool ram = true;
    uint32_t cache = 0;  // 0 copy-back, 1 write-through, 2 inhibited
  };
  struct Protection {
    ose::SIGSELECT request;  // kProtect or kUnprotect
    uint32_t domain, address;
  };
  struct Registration {
    uint32_t address;
    ose::PROCESS owner;
  };

  explicit MemoryServer(ose::Kernel& kernel, MemoryServerConfig config = {});
  ~MemoryServer();
  MemoryServer(const MemoryServer&) = delete;
  MemoryServer& operator=(const MemoryServer&) = delete;

  ose::PROCESS pid() const { return pid_; }
  ose::PROCESS cleanup_pid() const { return cleanup_; }

  // The next `times` requests numbered `request` are answered with `status`
  // and change nothing.
  void fail(ose::SIGSELECT request, uint32_t status, uint32_t times = 1);
  // The next `times` requests numbered `request` are taken and not answered.
  void ignore(ose::SIGSELECT request, uint32_t times = 1);
  // The next `times` requests numbered `request` are answered `ms` late; the
  // server serves nothing else meanwhile, so answers keep their order.
  void hold(ose::SIGSELECT request, ose::OSTIME ms, uint32_t times = 1);
  // The server process dies when a request numbered `request` arrives.
  void die_on(ose::SIGSELECT request);
  // The access word of allocation replies; unset, the access asked for.
  void reply_access(std::optional<uint32_t> code);
  // The figure of 0x77FB; unset, the free bytes of the caller's arena.
  void free_figure(std::optional<uint32_t> figure);
  // A region of the board's image, listed in domain `domain` (created with its
  // name on first use): code and data areas for the region walks.
  void add_static(uint32_t domain, std::string_view domain_name, Region region);

  std::vector<Region> regions() const;  // arena regions in use, by address
  uint32_t in_use(std::string_view module) const;  // bytes (whole pages) of a module's arena
  uint32_t received(ose::SIGSELECT request) const;
  const std::vector<Protection>& protections() const;
  std::vector<Registration> registrations() const;
  const std::vector<uint8_t>& code_access() const;  // flags of the 0x1C03 requests

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0, cleanup_ = 0;
};

}  // namespace peers
