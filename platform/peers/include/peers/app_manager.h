// The platform's application manager as a load module sees it: it names the
// module's management process, starts, kills and queries application
// processes, stops the module, and keeps every answer for the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "peers/recorder.h"

namespace peers {

// Signal numbers and field offsets of the application-manager signals.
namespace am {
constexpr ose::SIGSELECT kNameMgmt = 0x1800, kNameMgmtReply = 0x1801;
constexpr ose::SIGSELECT kWrapped = 0x1802;  // +12 carries the real number
constexpr ose::SIGSELECT kStart = 0x1804, kStartReply = 0x1805;
constexpr ose::SIGSELECT kStartRestart = 0x1806, kStartRestartReply = 0x1807;  // restarted on death
constexpr ose::SIGSELECT kStopModule = 0x1811;
constexpr ose::SIGSELECT kKill = 0x1880, kKillReply = 0x1881;
constexpr ose::SIGSELECT kHeapStatus = 0x1882, kHeapStatusReply = 0x1883;
constexpr ose::SIGSELECT kVersion = 0x1884, kVersionReply = 0x1885;
constexpr ose::SIGSELECT kShutdown = 0x10E, kShutdownReply = 0x10F;

constexpr size_t kStatus = 8;       // replies: 0 success
constexpr size_t kRealNumber = 12;  // wrapped requests
constexpr size_t kMgmtName = 16;    // 0x1800/0x1801, char[16]
constexpr size_t kMgmtNameWidth = 16;
// Start request.
constexpr size_t kClass = 16, kClassWidth = 36;
constexpr size_t kFlags = 52, kSubscriber = 56, kRealm = 57, kReference = 60, kArgLength = 64, kArgs = 68;
// Start reply.
constexpr size_t kPid = 16, kReplyReference = 20, kProcName = 24, kProcNameWidth = 44;
// Heap-status and version replies.
constexpr size_t kBlock = 16, kVersionNo = 8;

// Start flags.
constexpr uint32_t kNoStart = 0x08, kAsRestart = 0x20, kForceNew = 0x40, kFatal = 0x100;
}  // namespace am

struct StartRequest {
  std::string class_name;  // cut to 35 characters
  bool restart = true;     // 0x1806; false sends 0x1804 (forgotten on death)
  uint32_t flags = 0;      // am::kNoStart, kAsRestart, kForceNew, kFatal
  uint8_t subscriber = 0;
  uint8_t realm = 0;
  uint32_t reference = 0;
  std::vector<std::string> args;
};

// How a request reaches its target: as itself, or wrapped in 0x1802, which an
// application process redirects to its management process.
enum class Via { Direct, Wrapped };

class AppManager : public Recorder {
 public:
  explicit AppManager(ose::Kernel& kernel, const char* name = "appMgr", ose::OSPRIORITY priority = 16);

  // Requests, sent as this process so that the replies are recorded here.
  void name_mgmt(ose::PROCESS to, std::string_view name);  // 0x1800, usually to the keep-alive process
  void start(ose::PROCESS to, const StartRequest& req, Via via = Via::Direct);
  void kill(ose::PROCESS app, Via via = Via::Wrapped);
  void heap_status(ose::PROCESS app, Via via = Via::Wrapped);
  void version(ose::PROCESS to, Via via = Via::Wrapped);
  void stop_module(ose::PROCESS keepalive);  // 0x1811
  void shutdown(ose::PROCESS to);            // 0x10E

  // Names the management process through the keep-alive process and returns
  // the process so named, or 0 when none appeared within max_ms.
  ose::PROCESS start_mgmt(ose::PROCESS keepalive, std::string_view name, ose::OSTIME max_ms = 10000);

  // The request layouts, for sending variants with Recorder::send.
  static std::vector<uint8_t> name_request(std::string_view name);
  static std::vector<uint8_t> start_request(const StartRequest& req);
  static std::vector<uint8_t> request(ose::SIGSELECT number, size_t size);
  static std::vector<uint8_t> wrap(std::vector<uint8_t> request);

 private:
  void send_via(ose::PROCESS to, std::vector<uint8_t> request, Via via) const;
};

}  // namespace peers
