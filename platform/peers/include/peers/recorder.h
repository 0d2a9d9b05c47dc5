// A process that keeps every signal it receives: the mailbox of a simulated
// outside peer. Requests sent from it (send) are answered to it, and a test or
// a driving program reads the answers back in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

// One received signal.
struct Reply {
  ose::SIGSELECT number = 0;
  ose::PROCESS sender = 0;
  std::vector<uint8_t> bytes;  // the whole signal, sigsize bytes

  // Big-endian fields; std::out_of_range when the field runs past the signal.
  uint8_t u8(size_t off) const;
  uint32_t u32(size_t off) const;
  // The NUL-terminated text of a field of `width` bytes at off, cut at the
  // end of the signal; std::out_of_range when off is past it.
  std::string str(size_t off, size_t width = SIZE_MAX) const;
};

class Recorder {
 public:
  // Spawns the process on `kernel`. The recorder must not outlive the kernel's
  // thread; its destructor kills the process while the kernel still runs.
  Recorder(ose::Kernel& kernel, const char* name, ose::OSPRIORITY priority = 16);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  ose::PROCESS pid() const { return pid_; }

  // Sends `bytes` (number in the first word) as a signal from this process,
  // whichever process calls, so that the answer comes back here.
  void send(ose::PROCESS to, const std::vector<uint8_t>& bytes) const;

  // Everything received so far, in order.
  const std::vector<Reply>& log() const;

  // The oldest received signal numbered `number` that no earlier call has
  // returned, waiting up to max_ms for it (0 only looks). The caller blocks in
  // a receive, so time moves and other processes run; any process may wait.
  std::optional<Reply> wait_for(ose::SIGSELECT number, ose::OSTIME max_ms = 10000);

  // Forgets the log and everything not yet returned.
  void clear();

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;  // shared with the process, which may outlive this object
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
