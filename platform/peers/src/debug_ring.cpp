#include "peers/debug_ring.h"

#include <algorithm>

#include "ose/wire.h"

namespace peers {

namespace {

constexpr size_t kEnabled = 0, kSize = 4, kWrite = 12, kOldest = 16, kWrap = 20, kWrapMark = 24, kHardEnd = 28;
constexpr size_t kText = 32;

uint32_t address(const uint8_t* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

DebugRing::DebugRing(ose::Kernel& kernel, uint32_t size, uint32_t slack)
    : kernel_(kernel),
      memory_(std::make_shared<std::vector<uint8_t>>(kText + std::max(size, 1u), 0)),
      size_(std::max(size, 1u)),
      slack_(std::min(slack, size_ - 1)) {
  kernel_.keep(memory_);
  (*memory_)[kEnabled] = 1;
  ose::wire::put32(memory_->data(), kSize, size_);
  clear();
  kernel_.bios_install(kService, [this](uintptr_t function, uintptr_t out, uintptr_t) -> uint32_t {
    if (function != 0 || !out) return 1;
    *reinterpret_cast<void**>(out) = header();
    return 0;
  });
}

DebugRing::~DebugRing() {
  // A kernel that is already gone took its services with it.
  (*memory_)[kEnabled] = 0;
  if (ose::Kernel::current() == &kernel_) kernel_.bios_remove(kService);
}

// Nothing is old before the first wrap: the oldest line starts at the wrap
// threshold, so the writer gives up lines only once it comes round again.
void DebugRing::clear() {
  uint8_t* h = memory_->data();
  uint32_t text = address(h + kText), wrap = text + size_ - slack_;
  ose::wire::put32(h, kWrite, text);
  ose::wire::put32(h, kOldest, wrap);
  ose::wire::put32(h, kWrap, wrap);
  ose::wire::put32(h, kWrapMark, wrap);
  ose::wire::put32(h, kHardEnd, text + size_);
}

// With the oldest line ahead of the writer the text runs from it to the wrap
// mark and on from the start of the area; otherwise it is one run.
std::string DebugRing::text() const {
  const uint8_t* h = memory_->data();
  const uint32_t base = address(h);
  auto offset = [&](size_t field) {
    uint32_t a = ose::wire::get32(h, field);
    return std::clamp<uint32_t>(a - base, kText, static_cast<uint32_t>(memory_->size()));
  };
  uint32_t write = offset(kWrite), oldest = offset(kOldest), mark = offset(kWrapMark);
  auto run = [&](uint32_t from, uint32_t to) {
    return from < to ? std::string(reinterpret_cast<const char*>(h) + from, to - from) : std::string();
  };
  if (oldest > write) return run(oldest, mark) + run(kText, write);
  return run(oldest, write);
}

}  // namespace peers
