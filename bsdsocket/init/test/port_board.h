// A socket-layer block for the port's tests: the kernel on its virtual
// clock, the memory server and the debug ring, and actors - processes of the
// block that run the steps a test posts to them one at a time, so a test can
// see which of them is held up and in what order they go on.
#pragma once

// The stack's headers before the C library's (its select macros).
#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "netstack/stack.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "peers/memory_server.h"
#include "utils/dbgprintf.h"

namespace bsdtest {

constexpr ose::SIGSELECT kStep = 0x7E0101;

struct Actor {
  ose::PROCESS pid = 0;
  std::deque<std::function<void()>> steps;
  int posted = 0, done = 0;
  bool idle() const { return done == posted; }
};

struct PortBoard : ::testing::Test {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms;
  peers::DebugRing ring{k};
  ose::PROCESS block = ose::create_block("sock.1");
  std::vector<std::unique_ptr<Actor>> actors;

  // arena: the memory server's room for the block's regions.
  explicit PortBoard(uint32_t arena = 128u << 20) : mms(k, peers::MemoryServerConfig{.arena_size = arena}) {
    DBGPRINTF_SET_PRI(block, 1);
  }

  // A process of the block (priority 20, like the socket layer and its
  // proxies) that runs posted steps.
  Actor& actor(const char* name, ose::PROCESS inBlock = 0) {
    actors.push_back(std::make_unique<Actor>());
    Actor* a = actors.back().get();
    a->pid = k.spawn(name, [a] {
      static const ose::SIGSELECT sel[] = {1, kStep};
      for (;;) {
        ose::SIGNAL* s = ose::receive(sel);
        ose::free_buf(&s);
        auto step = std::move(a->steps.front());
        a->steps.pop_front();
        step();
        ++a->done;
      }
    }, 20, inBlock ? inBlock : block, true, 65536);
    return *a;
  }
  // Posts a step and runs until nothing is ready (the virtual clock stands).
  void post(Actor& a, std::function<void()> step) {
    a.steps.push_back(std::move(step));
    ++a.posted;
    ose::SIGNAL* s = ose::alloc(4, kStep);
    ose::send(&s, a.pid);
    k.run();
  }
  // Posts a step and waits, on the virtual clock, until it has run.
  bool finish(Actor& a, std::function<void()> step, ose::OSTIME maxMs = 600000) {
    a.steps.push_back(std::move(step));
    ++a.posted;
    ose::SIGNAL* s = ose::alloc(4, kStep);
    ose::send(&s, a.pid);
    return k.run_until([&] { return a.idle(); }, maxMs);
  }

  bool stopped(ose::OSERRCODE code) const {
    char text[40];
    std::snprintf(text, sizeof text, "unhandled error 0x%x", code);
    for (const auto& r : k.error_reports())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  bool printed(const std::string& text) const { return ring.text().find(text) != std::string::npos; }
  size_t printedTimes(const std::string& text) const {
    std::string all = ring.text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
};

// A board whose block has its level-lock record (no stack started).
struct LockBoard : PortBoard {
  bsd::BSD_GVARS* g = bsd::bsdGvarsNew();
  LockBoard() {
    bsd::splinit(g);
    ose::set_envp(block, "BSD_GVARS", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(g)));
  }
  // The semaphores go with the kernel; processes still waiting on them
  // must not see them killed first.
  ~LockBoard() override { sys::free(g); }
};

}  // namespace bsdtest
