// A kernel whose host module has the framework's module state, so that the
// processes the tests spawn share one health-check settings block, with the
// debug ring and the console captured.
#pragma once

#include <functional>
#include <cstring>
#include <string>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "peers/debug_ring.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "utils/sysmem.h"

struct ShcBoard {
  ose::Kernel k;
  peers::DebugRing ring{k};
  ModuleContext ctx;
  std::string console;

  ShcBoard() {
    ose::set_module_data(&ctx);
    // The test's processes have no client of a module heap: their blocks
    // are host blocks, which the module's free tells from its own.
    shc_allocSource()->heap = host_block;
    k.set_console([this](std::string_view t) { console.append(t); });
  }
  ~ShcBoard() { ose::set_module_data(nullptr); }

  static void* host_block(size_t size) {
    void* p = sys::host_malloc(size);
    if (p) memset(p, 0, size);
    return p;
  }
  ShcEnv& env() { return *shc_env(); }
  // Runs `body` in a process of its own and the kernel until nothing is
  // ready; returns the process.
  ose::PROCESS run(const char* name, std::function<void()> body) {
    ose::PROCESS p = spawn(name, std::move(body));
    k.run();
    return p;
  }
  // A process of the module.
  ose::PROCESS spawn(const char* name, std::function<void()> body, bool start = true) {
    return k.spawn(name, std::move(body), 16, 0, start);
  }
};
