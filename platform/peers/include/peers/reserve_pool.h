// The reserve-pool BIOS service: hands out signal buffers to the calling
// process, and refuses them when a test says so, so that callers see a null
// allocation instead of being stopped by an exhausted pool.
#pragma once

#include <cstdint>
#include <optional>

#include "ose/kernel.h"
#include "ose/zorl_pool_info.h"

namespace peers {

class ReservePool {
 public:
  // The number in the first word of a buffer the service hands out.
  static constexpr ose::SIGSELECT kBufferNumber = 0x7E5E;

  // Installs the service on the kernel; the destructor removes it again.
  explicit ReservePool(ose::Kernel& kernel);
  ~ReservePool();
  ReservePool(const ReservePool&) = delete;
  ReservePool& operator=(const ReservePool&) = delete;

  // Refuses every allocation from now on, or grants every one again.
  void refuse(bool on);
  // Grants `grants` more allocations, then refuses.
  void refuse_after(uint32_t grants);

  uint32_t calls() const { return calls_; }
  uint32_t granted() const { return granted_; }
  uint32_t refused() const { return refused_; }
  // The last request record as the caller filled it in.
  const ZORL_POOL_INFO& last() const { return last_; }

 private:
  uint32_t serve(ZORL_POOL_INFO* request);

  ose::Kernel& kernel_;
  std::optional<uint32_t> grants_left_;  // none: no limit
  uint32_t calls_ = 0, granted_ = 0, refused_ = 0;
  ZORL_POOL_INFO last_{};
};

}  // namespace peers
