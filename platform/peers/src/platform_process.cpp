#include "peers/platform_process.h"

#include <algorithm>
#include <cstring>

#include "ose/wire.h"

namespace peers {

using ose::wire::get32;
using ose::wire::put32;
using ose::wire::put8;

namespace {

constexpr size_t kRecordSize = 5152;
const ose::SIGSELECT kAny[] = {0};

// Record offsets that the board fills.
constexpr size_t kFilled = 0, kType = 4, kName = 8, kNameWidth = 64, kMac = 72, kStandAlone = 80, kMaxSlots = 84;
constexpr size_t kBootFlags = 88, kPld = 89, kNumNps = 92, kRate = 100, kIp = 104, kMask = 108, kComplete1 = 112;
constexpr size_t kSlot = 116, kSlice = 117, kProc = 118, kComplete2 = 120, kMemSize = 124, kComplete3 = 128;
constexpr size_t kMemory = 132, kNitrox = 4280, kStats = 4792, kHwConfig = 4836, kClock = 5112;

ose::SIGNAL* make(uint32_t size, ose::SIGSELECT no) { return ose::alloc(size, no); }

}  // namespace

std::vector<uint8_t> BoardRecord::image() const {
  std::vector<uint8_t> r(kRecordSize, 0);
  uint8_t* b = r.data();
  put32(b, kType, platform_type);
  ose::wire::putstr(b, kName, kNameWidth, system_name.c_str());
  memcpy(b + kMac, mac.data(), mac.size());
  put32(b, kStandAlone, stand_alone ? 1 : 0);
  put32(b, kMaxSlots, max_system_slots);
  put8(b, kBootFlags, boot_flags);
  put8(b, kPld, pld_revision);
  put32(b, kNumNps, num_nps);
  put32(b, kRate, ticks_per_usec);
  put32(b, kIp, ip_address);
  put32(b, kMask, ip_mask);
  put8(b, kSlot, slot);
  put8(b, kSlice, slice);
  put8(b, kProc, proc_index);
  put32(b, kMemSize, memory_size);
  memcpy(b + kMemory, memory.data(), std::min<size_t>(memory.size(), 4 * 1036));
  memcpy(b + kNitrox, nitrox_spd.data(), nitrox_spd.size());
  memcpy(b + kStats, statistics.data(), statistics.size());
  memcpy(b + kHwConfig, hw_config.data(), hw_config.size());
  if (complete) {
    for (size_t off : {kFilled, kComplete1, kComplete2, kComplete3}) put32(b, off, 1);
  }
  return r;
}

void BoardRecord::set_part_number(const char* digits) { ose::wire::putstr(hw_config.data(), 213, 10, digits); }
void BoardRecord::set_serial_number(const char* text) { ose::wire::putstr(hw_config.data(), 223, 12, text); }
void BoardRecord::set_hw_revision(char letter) { hw_config[235] = static_cast<uint8_t>(letter); }

void BoardRecord::set_spd(int d, int controllers, int c, int dimms, int m, int byte, uint8_t value) {
  size_t desc = static_cast<size_t>(d) * 1036;
  put32(memory.data(), desc, static_cast<uint32_t>(controllers));
  size_t ctl = desc + 4 + static_cast<size_t>(c) * 516;
  put32(memory.data(), ctl, static_cast<uint32_t>(dimms));
  memory[ctl + 4 + static_cast<size_t>(m) * 256 + static_cast<size_t>(byte)] = value;
}

namespace boards {
namespace {
BoardRecord of_type(uint32_t type, uint32_t nps) {
  BoardRecord b;
  b.platform_type = type;
  b.num_nps = nps;
  return b;
}
}  // namespace
BoardRecord talvern() { return of_type(1, 2); }
BoardRecord mirrox() { return of_type(5, 3); }
BoardRecord vorsk() { return of_type(10, 1); }
BoardRecord quellan() { return of_type(12, 1); }
BoardRecord simulated() { return of_type(3, 1); }
}  // namespace boards

struct PlatformProcess::State {
  BoardRecord board;
  PlatformBehaviour behaviour;
  std::vector<Request> requests;

  // Answers one request; the buffer is freed or sent on.
  void serve(ose::SIGNAL* s) {
    ose::SIGSELECT no = ose::sig_no(s);
    uint32_t size = ose::sigsize(&s);
    const uint8_t* in = ose::bytes(s);
    requests.push_back(Request{no, ose::sender(&s), std::vector<uint8_t>(in, in + size)});
    if (no == behaviour.die_on) {
      ose::free_buf(&s);
      ose::kill_proc(ose::current_process());
    }
    ose::PROCESS to = ose::sender(&s);
    ose::SIGNAL* reply = answer(no, s, size);
    ose::free_buf(&s);
    if (reply) ose::send(&reply, to);
  }

  ose::SIGNAL* answer(ose::SIGSELECT no, ose::SIGNAL* s, uint32_t size) {
    const uint8_t* in = ose::bytes(s);
    switch (no) {
      case 0x2600: {
        ose::SIGNAL* r = make(4 + kRecordSize, 0x2601);
        std::vector<uint8_t> img = board.image();
        memcpy(ose::bytes(r) + 4, img.data(), img.size());
        if (behaviour.info_reply_size) ose::set_sigsize(&r, behaviour.info_reply_size);
        return r;
      }
      case 0x2604: {
        ose::SIGNAL* r = make(48, 0x2605);
        memcpy(ose::bytes(r) + 4, board.statistics.data(), board.statistics.size());
        return r;
      }
      case 0x2606: {
        ose::SIGNAL* r = make(4840 + 276, 0x2607);
        memcpy(ose::bytes(r) + 4840, board.hw_config.data(), board.hw_config.size());
        return r;
      }
      case 0x2608:
        if (size >= 4840 + 276) memcpy(board.hw_config.data(), in + 4840, board.hw_config.size());
        return make(4, 0x2609);
      case 0x260B: {
        ose::SIGNAL* r = make(4 + kRecordSize, 0x260C);
        if (size >= 4 + kClock + 36) memcpy(ose::bytes(r) + 4 + kClock, in + 4 + kClock, 36);
        put32(r, 5152, behaviour.clock_status);
        return r;
      }
      case 0x260F:
        return nvram(s, size);
      case 0x2611: {
        ose::SIGNAL* r = make(8, 0x2612);
        put32(r, 4, behaviour.switch_status);
        return r;
      }
      case 0x2613: {
        ose::SIGNAL* r = make(12, 0x2613);
        put32(r, 4, behaviour.cpu_status);
        put32(r, 8, board.cpu_load);
        return r;
      }
      case 0x2614: {
        ose::SIGNAL* r = make(16, 0x2615);
        put32(r, 4, behaviour.watchdog_status);
        memcpy(ose::bytes(r) + 8, board.watchdog_state.data(), 8);
        return r;
      }
      case 0x2301: {
        ose::SIGNAL* r = make(16, 0x2302);
        put32(r, 8, board.ssl_params[0]);
        put32(r, 12, board.ssl_params[1]);
        return r;
      }
      default:  // reset, shutdown and anything unknown have no answer
        return nullptr;
    }
  }

  // Areas grow on write; a read gives what the area holds from the offset on.
  ose::SIGNAL* nvram(ose::SIGNAL* s, uint32_t size) {
    if (size < 28) return nullptr;
    uint32_t read = get32(s, 4), length = get32(s, 12), area = get32(s, 16), offset = get32(s, 20);
    std::vector<uint8_t>& data = board.nvram[area];
    ose::SIGNAL* r = nullptr;
    if (behaviour.nvram_status) {
      r = make(24, 0x2610);
      put32(r, 8, behaviour.nvram_status);
      return r;
    }
    if (read) {
      uint32_t have = offset < data.size() ? static_cast<uint32_t>(data.size()) - offset : 0;
      uint32_t n = std::min(have, length + behaviour.nvram_extra);
      r = make(24 + n, 0x2610);
      if (n) memcpy(ose::bytes(r) + 24, data.data() + offset, n);
      put32(r, 12, n);
    } else {
      uint32_t n = std::min(length, size - 24);
      if (data.size() < size_t{offset} + n) data.resize(size_t{offset} + n);
      if (n) memcpy(data.data() + offset, ose::bytes(s) + 24, n);
      r = make(24, 0x2610);
      put32(r, 12, n);
    }
    put32(r, 8, 0);
    return r;
  }
};

PlatformProcess::PlatformProcess(ose::Kernel& kernel, BoardRecord board, const char* name, ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  state_->board = std::move(board);
  pid_ = kernel_.spawn(name, [st = state_] {
    for (;;) st->serve(ose::receive(kAny));
  }, priority);
  if (!ose::biosOpen("timebase")) {
    timebase_ = true;
    std::weak_ptr<State> weak = state_;
    kernel_.bios_install("timebase", [weak, &kernel](uintptr_t which, uintptr_t, uintptr_t) -> uint32_t {
      auto st = weak.lock();
      uint64_t rate = st ? (st->board.ticks_per_usec & 0xFFFF) : 0;
      uint64_t tb = kernel.now_us() * rate;
      return static_cast<uint32_t>(which == 0 ? tb >> 32 : tb);
    });
  }
}

PlatformProcess::~PlatformProcess() {
  if (timebase_) kernel_.bios_remove("timebase");
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

BoardRecord& PlatformProcess::board() { return state_->board; }
PlatformBehaviour& PlatformProcess::behaviour() { return state_->behaviour; }
const std::vector<PlatformProcess::Request>& PlatformProcess::requests() const { return state_->requests; }
size_t PlatformProcess::count(ose::SIGSELECT number) const {
  return static_cast<size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                           [&](const Request& r) { return r.number == number; }));
}

}  // namespace peers
