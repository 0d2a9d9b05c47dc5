// The board's platform process "platProc": it answers the platform requests
// of the system's processes from a board record that a test or the main
// program sets, and serves the processor's time base ("timebase" BIOS
// service: function 0 the upper word, 1 the lower word) at the record's rate.
// A test can make it die on a request or refuse it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

// What the board's platform process knows of its card.
struct BoardRecord {
  uint32_t platform_type = 1;
  uint32_t num_nps = 2;
  std::string system_name = "rack";
  uint8_t slot = 1, slice = 0, proc_index = 0;
  std::array<uint8_t, 6> mac = {0x00, 0x1A, 0x5C, 0x10, 0x00, 0x00};
  uint32_t ip_address = 0, ip_mask = 0;
  bool stand_alone = false;
  uint32_t max_system_slots = 14;
  uint8_t boot_flags = 0, pld_revision = 1;
  uint32_t ticks_per_usec = 100;  // rate of the time base
  uint32_t memory_size = 256u << 20;
  bool complete = true;           // false: the record is sent without its completion words
  // Memory descriptors 0 to 3 as they travel (4 x 1036 bytes).
  std::vector<uint8_t> memory = std::vector<uint8_t>(4 * 1036, 0);
  std::array<uint8_t, 512> nitrox_spd{};
  std::array<uint8_t, 44> statistics{};
  std::array<uint8_t, 276> hw_config{};
  std::map<uint32_t, std::vector<uint8_t>> nvram;  // area -> bytes
  uint32_t cpu_load = 0;
  std::array<uint8_t, 8> watchdog_state{};
  uint32_t ssl_params[2] = {0, 0};

  // The 5152-byte platform information record.
  std::vector<uint8_t> image() const;
  // Hardware configuration fields and memory layout.
  void set_part_number(const char* digits);
  void set_serial_number(const char* text);
  void set_hw_revision(char letter);
  void set_spd(int descriptor, int controllers, int controller, int dimms, int dimm, int byte, uint8_t value);
};

// The boards of the system: 44 ports on 2 network processors (type 1), 12 on
// 3 (type 5), 18 on 1 (type 10), 4 on 1 (type 12), and the simulated board
// (type 3).
namespace boards {
BoardRecord talvern();
BoardRecord mirrox();
BoardRecord vorsk();
BoardRecord quellan();
BoardRecord simulated();
}  // namespace boards

// How the process treats requests.
struct PlatformBehaviour {
  ose::SIGSELECT die_on = 0;        // kills itself on receiving this request
  uint32_t nvram_extra = 0;         // NVRAM reads answer this many bytes more than asked
  uint32_t info_reply_size = 0;     // when set, the record's reply is cut to this size
  uint32_t nvram_status = 0, watchdog_status = 0, clock_status = 0, switch_status = 0, cpu_status = 0;
};

class PlatformProcess {
 public:
  static constexpr char kProcessName[] = "platProc";
  struct Request {
    ose::SIGSELECT number;
    ose::PROCESS sender;
    std::vector<uint8_t> bytes;
  };

  // Spawns the process under `name`; the first board of a kernel also serves
  // the time base, until it is destroyed.
  PlatformProcess(ose::Kernel& kernel, BoardRecord board, const char* name = kProcessName,
                  ose::OSPRIORITY priority = 12);
  ~PlatformProcess();
  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  ose::PROCESS pid() const { return pid_; }
  BoardRecord& board();
  PlatformBehaviour& behaviour();
  // Every request received, in order.
  const std::vector<Request>& requests() const;
  size_t count(ose::SIGSELECT number) const;

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
  bool timebase_ = false;
};

}  // namespace peers
