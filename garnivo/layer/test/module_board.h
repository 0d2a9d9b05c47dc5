// The test module booted on a virtual clock, without a test framework: the
// platform's peers, the module's management process and layer processes
// started by class. The fuzz target and the benchmark use it.
#pragma once

#include <cstdint>

#include "laytest/module.h"
#include "ose/kernel.h"
#include "peers/app_manager.h"
#include "peers/memory_server.h"
#include "peers/platform_process.h"
#include "peers/reserve_pool.h"
#include "test_layers.h"

struct ModuleBoard {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::AppManager am{k};
  peers::PlatformProcess plat{k, peers::BoardRecord{}};
  peers::ReservePool reserve{k};  // signals come through it, as on the board
  ose::PROCESS mgmt = 0;

  ModuleBoard() {
    test_layer_types();
    const LoadModuleImage& img = laytest_image();
    ose::PROCESS ka = k.load_module(img.block, img.size, img.main);
    k.run();
    mgmt = am.start_mgmt(ka, "layMgmt");
  }
  // A layer process of the class for the realm, restarted when it dies; 0
  // when it did not start.
  ose::PROCESS start(const char* cls, uint8_t realm) {
    am.start(mgmt, peers::StartRequest{cls, true, 0, 0, realm});
    auto r = am.wait_for(peers::am::kStartRestartReply);
    k.run();
    return r && r->u32(peers::am::kStatus) == 0 ? r->u32(peers::am::kPid) : 0;
  }
  static ose::PROCESS pidOf(const char* name) {
    ose::PROCESS pid = 0;
    return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
  }
};
