/*
 * Keeps the event formats that processes register and turns raw event bytes into text with them.
 * The process publishes its name, then parses each registration into a log that keeps them all,
 * with an index to the newest one for each id. When a registration asks for an acknowledgement,
 * its own buffer goes back as the answer, or waits in held until answer_held() is called. render()
 * works outside the process loop: it finds the newest format by the event's id and fills the
 * conversions from the argument slots the format describes.
 */
#include "peers/log_manager.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "ose/wire.h"
#include "publish.h"

namespace peers {

namespace {
const ose::SIGSELECT kAny[] = {0};
constexpr size_t kArgArea = 80;

// The registration's fields, or none when it is too short for what it claims.
std::optional<EventFormat> parse(ose::SIGNAL* s) {
  size_t size = ose::sigsize(&s);
  if (size < logmgr::kFixed) return std::nullopt;
  const uint8_t* b = ose::bytes(s);
  uint32_t len = ose::wire::get32(b, logmgr::kLength);
  // The length includes the closing zero: "up %d" is registered with 6, and byte 5 must be 0. That
  // check keeps the string built from this text below inside the buffer.
  if (len == 0 || len > size - logmgr::kFormat || b[logmgr::kFormat + len - 1] != 0) return std::nullopt;
  EventFormat f;
  f.sender = ose::sender(&s);
  f.id = ose::wire::get32(b, logmgr::kId);
  f.severity = ose::wire::get32(b, logmgr::kSeverity);
  f.ack = b[logmgr::kAck] == 1;
  for (size_t i = 0; i < logmgr::kMaxArgs; ++i) {
    uint32_t sz = ose::wire::get32(b, logmgr::kSizes + 4 * i);
    // The first zero size ends the argument list, so sizes 4, 0, 2 give one argument. It also
    // means a stored size is never 0, which render() needs when it reads p[size - 1].
    if (!sz) break;
    f.offsets.push_back(ose::wire::get32(b, logmgr::kOffsets + 4 * i));
    f.sizes.push_back(sz);
  }
  f.format = reinterpret_cast<const char*>(b + logmgr::kFormat);
  return f;
}

// The slot's bytes as a big-endian number. A slot narrower than a word holds
// an unsigned value (an address byte, a port number), as C passes one to %d.
uint32_t slot_value(const uint8_t* p, uint32_t size) {
  // At most the first four bytes count. The two bytes 0x01 0xBB give 443.
  uint32_t v = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

struct LogManager::State {
  std::vector<EventFormat> log;
  std::map<uint32_t, size_t> latest;  // id -> index in log
  bool hold = false;
  std::vector<ose::SIGNAL*> held;  // answers not sent yet, owned by the process
  ose::PROCESS pid = 0;
};

LogManager::LogManager(ose::Kernel& kernel, LogManagerOptions options)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  state_->hold = options.hold_answers;
  pid_ = kernel_.spawn(kProcessName, [st = state_] {
    detail::publish_service(kProcessName);
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      if (ose::sig_no(s) == logmgr::kRegister) {
        if (auto f = parse(s)) {
          bool ack = f->ack;
          // The index is taken before the push, so it is the place the new entry gets. An id
          // registered again keeps its old entry in the log, but format() finds the new one.
          st->latest[f->id] = st->log.size();
          st->log.push_back(std::move(*f));
          if (ack) {
            ose::set_sig_no(s, logmgr::kTaken);
            if (st->hold) {
              // The buffer stays allocated in the process, so the loop must skip the free_buf()
              // below. The same holds after send(), which has given the buffer away.
              st->held.push_back(s);
              continue;
            }
            ose::send(&s, ose::sender(&s));
            continue;
          }
        }
      }
      ose::free_buf(&s);
    }
  }, options.priority);
  state_->pid = pid_;
}

LogManager::~LogManager() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

// Switching this off affects later registrations only; answers already held wait for
// answer_held().
void LogManager::hold_answers(bool on) { state_->hold = on; }

void LogManager::answer_held() {
  // A dead process's buffers went with it.
  if (kernel_.alive(pid_)) detail::send_held(state_->held, pid_);
  else state_->held.clear();
}

const std::vector<EventFormat>& LogManager::registrations() const { return state_->log; }

// The pointer goes into the log vector, so it is good only until the next registration is stored.
// Null means the id is unknown.
const EventFormat* LogManager::format(uint32_t id) const {
  auto it = state_->latest.find(id);
  return it == state_->latest.end() ? nullptr : &state_->log[it->second];
}

std::optional<std::string> LogManager::render(const std::vector<uint8_t>& event) const {
  if (event.size() < kArgArea) return std::nullopt;
  const EventFormat* f = format(ose::wire::get32(event.data(), 12));
  if (!f) return std::nullopt;
  std::string out;
  size_t arg = 0;
  const std::string& fmt = f->format;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Flags, width and precision are kept; length modifiers go, since every
    // slot is read into a 32-bit word.
    size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() && strchr("-+ #0123456789.", fmt[j])) spec += fmt[j++];
    while (j < fmt.size() && strchr("hlLqjzt", fmt[j])) ++j;
    // The text ends inside a conversion, so the unfinished rest is copied as it stands.
    if (j >= fmt.size()) {
      out += fmt.substr(i);
      break;
    }
    char conv = fmt[j];
    i = j;
    if (arg >= f->offsets.size()) {
      out += "<?>";
      continue;
    }
    size_t off = kArgArea + f->offsets[arg];
    // The slot is used up even if it turns out not to fit, so later conversions still meet their
    // own slots.
    uint32_t size = f->sizes[arg++];
    // Checking the offset first keeps the subtraction from wrapping. In an 88-byte event a slot at
    // offset 4 starts at byte 84: size 4 fits, size 8 prints the placeholder.
    if (off > event.size() || size > event.size() - off) {
      out += "<?>";
      continue;
    }
    const uint8_t* p = event.data() + off;
    char buf[64];
    if (conv == 's') {
      // The slot may be filled to its end without a closing zero, hence the bounded length. A
      // plain %s is added whole; one with flags, width or precision goes through buf and is cut at
      // 63 characters.
      std::string text(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
      snprintf(buf, sizeof buf, (spec + "s").c_str(), text.c_str());
      out += spec == "%" ? text : std::string(buf);
    } else if (conv == 'c') {
      out += static_cast<char>(p[size - 1]);
    } else if (strchr("di", conv)) {
      snprintf(buf, sizeof buf, (spec + "d").c_str(), static_cast<int32_t>(slot_value(p, size)));
      out += buf;
    } else if (strchr("ouxXp", conv)) {
      snprintf(buf, sizeof buf, (spec + (conv == 'p' ? 'x' : conv)).c_str(), slot_value(p, size));
      out += buf;
    } else {
      out += "<?>";
    }
  }
  return out;
}

const char* severity_name(uint32_t severity) {
  static const char* const names[] = {"emergency", "alert",  "critical",      "error",
                                      "warning",   "notice", "informational", "debug"};
  return severity < 8 ? names[severity] : "-";
}

}  // namespace peers
