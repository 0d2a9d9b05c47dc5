#include "peers/app_manager.h"

#include <algorithm>
#include <cstring>

#include "ose/wire.h"

namespace peers {

namespace {
// Kill, heap-status and version requests: the replies write up to +16.
constexpr size_t kQuerySize = 20;
constexpr size_t kHeaderSize = 16;
constexpr ose::SIGSELECT kMgmtFound = 0x7EC0DE02;  // hunt signal of start_mgmt
}  // namespace

AppManager::AppManager(ose::Kernel& kernel, const char* name, ose::OSPRIORITY priority)
    : Recorder(kernel, name, priority) {}

std::vector<uint8_t> AppManager::request(ose::SIGSELECT number, size_t size) {
  std::vector<uint8_t> b(std::max<size_t>(size, 4), 0);
  ose::wire::put32(b.data(), 0, number);
  return b;
}

// The name is written whole, growing the signal past its 16-byte field when it
// is longer: the receiver is the one that cuts it.
std::vector<uint8_t> AppManager::name_request(std::string_view name) {
  auto b = request(am::kNameMgmt, std::max(am::kMgmtName + am::kMgmtNameWidth, am::kMgmtName + name.size() + 1));
  memcpy(b.data() + am::kMgmtName, name.data(), name.size());
  return b;
}

std::vector<uint8_t> AppManager::start_request(const StartRequest& req) {
  size_t args = 0;
  for (const auto& a : req.args) args += a.size() + 1;
  auto b = request(req.restart ? am::kStartRestart : am::kStart, am::kArgs + args);
  ose::wire::putstr(b.data(), am::kClass, am::kClassWidth, req.class_name.c_str());
  ose::wire::put32(b.data(), am::kFlags, req.flags);
  ose::wire::put8(b.data(), am::kSubscriber, req.subscriber);
  ose::wire::put8(b.data(), am::kRealm, req.realm);
  ose::wire::put32(b.data(), am::kReference, req.reference);
  ose::wire::put32(b.data(), am::kArgLength, static_cast<uint32_t>(args));
  size_t at = am::kArgs;
  for (const auto& a : req.args) {
    memcpy(b.data() + at, a.c_str(), a.size() + 1);
    at += a.size() + 1;
  }
  return b;
}

std::vector<uint8_t> AppManager::wrap(std::vector<uint8_t> req) {
  if (req.size() < kHeaderSize) req.resize(kHeaderSize, 0);
  ose::wire::put32(req.data(), am::kRealNumber, ose::wire::get32(req.data(), 0));
  ose::wire::put32(req.data(), 0, am::kWrapped);
  return req;
}

void AppManager::send_via(ose::PROCESS to, std::vector<uint8_t> req, Via via) const {
  send(to, via == Via::Wrapped ? wrap(std::move(req)) : req);
}

void AppManager::name_mgmt(ose::PROCESS to, std::string_view name) { send(to, name_request(name)); }
void AppManager::start(ose::PROCESS to, const StartRequest& req, Via via) { send_via(to, start_request(req), via); }
void AppManager::kill(ose::PROCESS app, Via via) { send_via(app, request(am::kKill, kQuerySize), via); }
void AppManager::heap_status(ose::PROCESS app, Via via) { send_via(app, request(am::kHeapStatus, kQuerySize), via); }
void AppManager::version(ose::PROCESS to, Via via) { send_via(to, request(am::kVersion, kQuerySize), via); }
void AppManager::stop_module(ose::PROCESS keepalive) { send(keepalive, request(am::kStopModule, kHeaderSize)); }
void AppManager::shutdown(ose::PROCESS to) { send(to, request(am::kShutdown, kHeaderSize)); }

ose::PROCESS AppManager::start_mgmt(ose::PROCESS keepalive, std::string_view name, ose::OSTIME max_ms) {
  const uint64_t deadline = ose::get_milliseconds() + max_ms;
  name_mgmt(keepalive, name);
  if (!wait_for(am::kNameMgmtReply, max_ms)) return 0;
  // The keep-alive process creates the process after answering, under the
  // name cut to its 15 characters.
  std::string cut(name.substr(0, am::kMgmtNameWidth - 1));
  ose::PROCESS pid = 0;
  if (ose::hunt(cut.c_str(), 0, &pid, nullptr)) return pid;
  uint64_t now = ose::get_milliseconds();
  if (now >= deadline) return 0;
  // A hunt cannot be withdrawn: should the process appear only after the
  // time-out, this signal reaches the caller then.
  ose::SIGNAL* found = ose::alloc(4, kMgmtFound);
  ose::hunt(cut.c_str(), 0, nullptr, &found);
  static const ose::SIGSELECT sel[] = {1, kMgmtFound};
  found = ose::receive_w_tmo(static_cast<ose::OSTIME>(deadline - now), sel);
  if (!found) return 0;
  pid = ose::sender(&found);
  ose::free_buf(&found);
  return pid;
}

}  // namespace peers
