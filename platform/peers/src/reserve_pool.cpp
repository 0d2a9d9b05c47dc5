#include "peers/reserve_pool.h"

namespace peers {

ReservePool::ReservePool(ose::Kernel& kernel) : kernel_(kernel) {
  kernel_.bios_install(ZORL_POOL_INFO_SERVICE, [this](uintptr_t a0, uintptr_t, uintptr_t) {
    return serve(reinterpret_cast<ZORL_POOL_INFO*>(a0));
  });
}

ReservePool::~ReservePool() {
  // A kernel that is already gone took its services with it.
  if (ose::Kernel::current() == &kernel_) kernel_.bios_remove(ZORL_POOL_INFO_SERVICE);
}

void ReservePool::refuse(bool on) {
  if (on) grants_left_ = 0;
  else grants_left_.reset();
}

void ReservePool::refuse_after(uint32_t grants) { grants_left_ = grants; }

// Runs in the caller's context, so the buffer belongs to the caller and comes
// from its block's pool.
uint32_t ReservePool::serve(ZORL_POOL_INFO* request) {
  ++calls_;
  if (!request) return 0;
  last_ = *request;
  request->result = 0;
  request->buffer = nullptr;
  if (request->operation != ZORL_POOL_ALLOCATE) return 0;
  if (grants_left_ && *grants_left_ == 0) {
    ++refused_;
    return 0;
  }
  if (grants_left_) --*grants_left_;
  // A buffer the caller's pool cannot give is refused, as the reserve pool
  // of the board does, instead of stopping the caller.
  ose::PoolInfo info{};
  if (ose::get_pool_info(ose::current_process(), &info)) {
    uint32_t cls = 0;
    for (uint32_t i = 1; i <= info.sizes[0] && !cls; ++i)
      if (info.sizes[i] >= request->size) cls = info.sizes[i];
    if (!cls || info.room < cls + info.overhead) {
      ++refused_;
      return 0;
    }
  }
  request->buffer = ose::alloc(request->size, kBufferNumber);
  request->result = 1;
  ++granted_;
  return 1;
}

}  // namespace peers
