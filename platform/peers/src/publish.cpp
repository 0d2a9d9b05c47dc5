#include "publish.h"

#include <cstring>
#include <string>

#include "ose/ose.h"
#include "ose/wire.h"
#include "peers/name_server.h"

namespace peers::detail {

namespace {
constexpr ose::SIGSELECT kServerFound = 0x7EC0DE03;
}  // namespace

std::string service_name(const char* name) {
  std::string full = name;
  ose::PROCESS main_pid = 0;
  if (ose::hunt("main", 0, &main_pid, nullptr)) {
    if (char* system = ose::get_env(ose::get_bid(main_pid), "SystemName")) {
      std::string s = system;
      ose::SIGNAL* b = reinterpret_cast<ose::SIGNAL*>(system);
      ose::free_buf(&b);
      if (size_t cut = s.rfind('_'); cut != std::string::npos) s.resize(cut);
      full += "-" + s;
    }
  }
  return full;
}

void remove_service(const char* name, ose::PROCESS as) {
  ose::PROCESS server = 0;
  if (!ose::hunt(NameServer::kProcessName, 0, &server, nullptr)) return;
  std::string full = service_name(name);
  ose::SIGNAL* rm = ose::alloc(static_cast<ose::OSBUFSIZE>(ns::kName + full.size() + 1), ns::kRemove);
  memcpy(ose::bytes(rm) + ns::kName, full.c_str(), full.size() + 1);
  ose::send_w_s(&rm, as, server);
}

void publish_service(const char* name, ose::PROCESS as) {
  std::string full = service_name(name);
  ose::PROCESS server = 0;
  if (!ose::hunt(NameServer::kProcessName, 0, &server, nullptr)) {
    ose::SIGNAL* found = ose::alloc(4, kServerFound);
    ose::hunt(NameServer::kProcessName, 0, nullptr, &found);
    static const ose::SIGSELECT sel[] = {1, kServerFound};
    found = ose::receive(sel);
    server = ose::sender(&found);
    ose::free_buf(&found);
  }
  ose::SIGNAL* add = ose::alloc(static_cast<ose::OSBUFSIZE>(ns::kName + full.size() + 1), ns::kAdd);
  memcpy(ose::bytes(add) + ns::kName, full.c_str(), full.size() + 1);
  if (as)
    ose::send_w_s(&add, as, server);
  else
    ose::send(&add, server);
}

void send_held(std::vector<ose::SIGNAL*>& held, ose::PROCESS peer) {
  std::vector<ose::SIGNAL*> answers;
  answers.swap(held);
  for (ose::SIGNAL* s : answers) {
    ose::restore(s);
    ose::PROCESS to = ose::sender(&s);
    ose::send_w_s(&s, peer, to);
  }
}

}  // namespace peers::detail
