// The log manager "sysLogger": it publishes its service name with the name
// server, takes the event formats that load modules register (0x305),
// answering 0x306 when asked to, and renders an event's text from the
// registered format and the event's argument bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"

namespace peers {

namespace logmgr {
constexpr ose::SIGSELECT kRegister = 0x305, kTaken = 0x306;
// Registration fields.
constexpr size_t kAck = 8, kId = 12, kSeverity = 20, kOffsets = 24, kSizes = 104, kLength = 184, kFormat = 188;
constexpr size_t kFixed = 192, kMaxArgs = 20;
}  // namespace logmgr

// One registration as taken.
struct EventFormat {
  ose::PROCESS sender = 0;
  uint32_t id = 0;
  uint32_t severity = 0;
  bool ack = false;
  std::vector<uint32_t> offsets, sizes;  // of the printed arguments, relative to +80
  std::string format;
};

struct LogManagerOptions {
  ose::OSPRIORITY priority = 16;
  bool hold_answers = false;  // from the start, see hold_answers()
};

class LogManager {
 public:
  static constexpr char kProcessName[] = "sysLogger";

  // Spawns the process and publishes its name (with the card's suffix).
  explicit LogManager(ose::Kernel& kernel, LogManagerOptions options = {});
  ~LogManager();  // kills the process while the kernel runs
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  ose::PROCESS pid() const { return pid_; }
  // While on, registrations that ask for an answer wait for answer_held().
  void hold_answers(bool on);
  void answer_held();

  // Every registration taken, in order, and the latest format of an id.
  const std::vector<EventFormat>& registrations() const;
  const EventFormat* format(uint32_t id) const;

  // The text of an event signal's bytes: its format with each conversion
  // filled from the argument's slot; none when no format is registered.
  std::optional<std::string> render(const std::vector<uint8_t>& event) const;

 private:
  struct State;
  ose::Kernel& kernel_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
};

// The severity's name ("emergency" .. "debug"), "-" for any other word.
const char* severity_name(uint32_t severity);

}  // namespace peers
