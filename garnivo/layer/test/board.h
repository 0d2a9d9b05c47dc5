// The test module booted on a virtual clock, with its layer processes started
// by class and their events read back from the module's early-event queue.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "laytest/module.h"
#include "layer/events.h"
#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/memory_server.h"
#include "peers/platform_process.h"
#include "test_layers.h"

struct RaisedEvent {
  uint32_t id;
  std::vector<uint8_t> bytes;  // the event signal, from offset 0
  std::string str(size_t off) const { return reinterpret_cast<const char*>(bytes.data() + off); }
  uint32_t u32(size_t off) const { return ose::wire::get32(bytes.data(), off); }
};

struct Board : ::testing::Test {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::AppManager am{k};
  peers::PlatformProcess plat{k, peers::BoardRecord{}};
  ose::PROCESS ka = 0, mgmt = 0;

  void SetUp() override {
    test_layer_types();
    const LoadModuleImage& img = laytest_image();
    ka = k.load_module(img.block, img.size, img.main);
    k.run();
    mgmt = am.start_mgmt(ka, "layMgmt");
    ASSERT_NE(mgmt, 0u);
  }
  ModuleContext* ctx() { return static_cast<ModuleContext*>(k.module_data("Laytest")); }

  // A layer process of the class for realm 2, restarted when it dies.
  ose::PROCESS start(const char* cls, uint8_t realm = 2) {
    am.start(mgmt, peers::StartRequest{cls, true, 0, 0, realm});
    auto r = am.wait_for(peers::am::kStartRestartReply);
    k.run();
    return r && r->u32(peers::am::kStatus) == 0 ? r->u32(peers::am::kPid) : 0;
  }
  ose::PROCESS pid_of(const char* name) {
    ose::PROCESS pid = 0;
    return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
  }

  // Sends the bytes (number in the first word) as a signal of the layer
  // process `from`.
  void sendFrom(ose::PROCESS from, ose::PROCESS to, const std::vector<uint8_t>& b) {
    run_in(from, [&](TestLayer&) {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), ose::wire::get32(b.data(), 0));
      memcpy(ose::bytes(s), b.data(), b.size());
      ose::send(&s, to);
    });
  }
  // The texts of the information events raised.
  std::vector<std::string> infoTexts() {
    std::vector<std::string> out;
    for (const RaisedEvent& e : events(layer_evt_info_msg.id)) out.push_back(e.str(80));
    return out;
  }
  bool infoSaid(const std::string& text) {
    for (const std::string& t : infoTexts())
      if (t == text) return true;
    return false;
  }

  std::vector<RaisedEvent> events(uint32_t id) {
    std::vector<RaisedEvent> out;
    for (const SavedEvent& e : ctx()->events.pending_events)
      if (ose::wire::get32(e.bytes.data(), 12) == id) out.push_back({id, e.bytes});
    return out;
  }
  size_t count(const EventRecord& rec) { return events(rec.id).size(); }
  void clear_events() { ctx()->events.pending_events.clear(); }
};
