// The host side of the emulated kernel: boot, clocks, load modules, the test
// harness and inspection. One kernel runs on one host thread (one emulated
// processor); the thread that constructs it becomes the driver process
// OS_DRIVER_PID and runs the ose:: calls as that process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ose/ose.h"

namespace ose {

enum class Clock {
  Virtual,  // time moves only when no process is ready, jumping to the next time-out
  Real,     // wall-clock time; the idle kernel waits on registered host descriptors
};

struct KernelConfig {
  Clock clock = Clock::Virtual;
  uint32_t tick_us = 1000;
  std::string system_name = "rack_1";  // SystemName of the main block
  std::string root = "/";              // ROOT of the main block
  std::string version = "1.0";         // VERSION of the main block
  std::string flash_root;              // host directory behind "/ftl0"; empty: no volume
  uint32_t system_pool_size = 256u << 20;
  uint32_t calendar_start = 1798761600;  // calendar second at virtual time 0 (2027-01-01)
  bool echo_errors = true;               // also print error reports on stderr
};

// Raised in the driver process for errors that would kill an ordinary process.
struct KernelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProcessInfo {
  PROCESS pid;
  PROCESS bid;
  std::string name;
  std::string block;
  std::string module;
  PROCESS_TYPE type;
  uint32_t status;
  OSPRIORITY priority;
  size_t queued;
  OSADDRESS stack_size;  // what the process asked for
  size_t stack_used;     // the most its stack has held (the host stack is larger)
};

struct ShellCommand {
  std::string name, usage, description;
  ShellHandler* handler;
  uint32_t type;
  OSPRIORITY priority;
  OSADDRESS stack_size;
};

// A load module's entry, run as its keep-alive process.
using ModuleMain = int(int argc, char** argv);

class Kernel {
 public:
  explicit Kernel(KernelConfig config = {});
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // The kernel of this host thread, or null.
  static Kernel* current();
  const KernelConfig& config() const;

  // Creates a process that runs `body` (started unless start is false).
  PROCESS spawn(const char* name, std::function<void()> body, OSPRIORITY priority = 16,
                PROCESS block = 0, bool start = true, OSADDRESS stack_size = 8192,
                const OS_REDIR_ENTRY* redir = nullptr);

  // Runs until no process but the driver is ready (time does not move).
  void run();
  // The driver waits `ms` (virtual or real); returns early on request_stop().
  void run_for(OSTIME ms);
  // Runs until done() holds (checked whenever the driver gets the processor)
  // or `max_ms` passed; returns done().
  bool run_until(const std::function<bool()>& done, OSTIME max_ms);
  // Async-signal-safe: makes a running run_for/run_until return soon.
  void request_stop();
  bool stop_requested() const;

  // Loads a module from its configuration block: the text becomes the
  // environment of the module's main block and its keep-alive process is
  // created and started. Returns the keep-alive process, 0 for a bad block.
  PROCESS load_module(const void* block, uint32_t length, ModuleMain* main);
  // Whether the module of that identity is loaded and its keep-alive alive.
  bool module_loaded(std::string_view identity) const;
  PROCESS module_block(std::string_view identity) const;
  // The module-wide data a loaded module keeps (for inspection).
  void* module_data(std::string_view identity) const;

  // Inspection.
  std::vector<ProcessInfo> processes() const;
  std::vector<SIGSELECT> queue(PROCESS pid) const;
  bool alive(PROCESS pid) const;
  uint32_t status(PROCESS pid) const;  // OS_* status bits, 0 when dead
  std::string name_of(PROCESS pid) const;
  const std::vector<std::string>& error_reports() const;
  uint64_t now_us() const;
  size_t live_buffers() const;

  // Console sink for the system's own output (default: stdout).
  void set_console(std::function<void(std::string_view)> sink);
  void console(std::string_view text);

  // Host resources that must outlive every process and module of this kernel,
  // such as a simulated peer's memory that modules use until they are released.
  void keep(std::shared_ptr<void> resource);

  // BIOS services.
  void bios_install(const std::string& name, std::function<uint32_t(uintptr_t, uintptr_t, uintptr_t)> fn);
  void bios_remove(const std::string& name);

  // Shell: runs a registered command in a process of its own with the
  // command's attributes and returns its result; -1 when unknown.
  std::vector<ShellCommand> shell_commands() const;
  int shell_exec(const std::string& line);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes to the console of the current kernel.
void console_write(const char* text, size_t length);

}  // namespace ose
