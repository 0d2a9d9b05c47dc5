// A board for socket-API tests: the kernel on its virtual clock, the debug
// ring, the name server and the scripted socket layer, and application
// processes that make the calls while the test waits for them to return.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "peers/name_server.h"
#include "peers/sock_script.h"
#include "sockApi/kepo.h"
#include "utils/oshelp.h"

namespace kepotest {

constexpr ose::SIGSELECT kGo = 0x7E0001;  // lets a waiting application go on

// Frees an environment a test process leaves behind (a process's heap
// outlives it on the host).
inline void releaseCurrentEnv() { kepo_env_Free(kepo_env_Current()); }

struct ApiBoard {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::DebugRing ring{k};
  ose::PROCESS nameServer = peers::NameServer::start(k);
  peers::SockScript sock;

  explicit ApiBoard(std::vector<uint8_t> realms = {5}) : sock(k, std::move(realms)) { k.run(); }

  struct App {
    ose::PROCESS pid = 0;
    std::shared_ptr<bool> done;
  };
  // Starts body in process `name` with DIZE_REALM set in the process and in a
  // block of its own (each when not negative). The environment the process
  // is left with is freed after the body.
  App start(std::function<void()> body, int processRealm = 5, int blockRealm = -1, const char* name = "app") {
    ose::PROCESS block = 0;
    if (blockRealm >= 0) {
      block = ose::create_block("appBlock");
      ose::set_envp(block, "DIZE_REALM", static_cast<ose::OSADDRESS>(blockRealm));
    }
    auto done = std::make_shared<bool>(false);
    ose::PROCESS pid = k.spawn(name, [body, done] {
      body();
      releaseCurrentEnv();
      *done = true;
    }, 16, block, false, 32768);
    if (processRealm >= 0) ose::set_envp(pid, "DIZE_REALM", static_cast<ose::OSADDRESS>(processRealm));
    ose::start(pid);
    return App{pid, done};
  }
  // Runs until the application has returned (on the virtual clock).
  bool finish(const App& app, ose::OSTIME maxMs = 3600000) {
    return k.run_until([&] { return *app.done; }, maxMs);
  }
  bool run(std::function<void()> body, int processRealm = 5, int blockRealm = -1) {
    return finish(start(std::move(body), processRealm, blockRealm));
  }
  // Lets an application blocked in waitGo() go on.
  void go(const App& app) {
    ose::SIGNAL* s = ose::alloc(4, kGo);
    ose::send(&s, app.pid);
  }
};

// In an application: waits for the test's go.
inline void waitGo() {
  static const ose::SIGSELECT sel[] = {1, kGo};
  ose::SIGNAL* s = ose::receive(sel);
  ose::free_buf(&s);
}

// A pointer slot of a kept request as the offset it points at; 0 for none.
inline uint32_t refAt(const peers::SockRequest& r, size_t slotOffset) {
  uint32_t v = r.word(slotOffset);
  return v ? v - r.word(20) : 0;
}

// Checks a kept request: number, size, the zero header words (+4, +8, the
// no-reply byte and its padding as given), words, pointer slots (as the
// offsets they point at) and bytes of its data room.
inline void expectRequest(const peers::SockRequest& r, ose::SIGSELECT no, uint32_t size,
                          const std::vector<std::pair<size_t, uint32_t>>& words,
                          const std::vector<std::pair<size_t, uint32_t>>& refs,
                          const std::vector<std::pair<size_t, std::vector<uint8_t>>>& room, uint32_t noReply = 0) {
  EXPECT_EQ(r.no, no);
  EXPECT_EQ(r.size(), size);
  EXPECT_EQ(r.word(4), 0u);
  EXPECT_EQ(r.word(8), 0u);
  EXPECT_EQ(r.word(24), noReply << 24);
  for (auto [off, v] : words) EXPECT_EQ(r.word(off), v) << "word at +" << off;
  for (auto [slotOff, target] : refs) EXPECT_EQ(refAt(r, slotOff), target) << "pointer at +" << slotOff;
  for (const auto& [off, want] : room) {
    ASSERT_LE(off + want.size(), r.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + off, r.bytes.begin() + off + want.size()), want)
        << "bytes at +" << off;
  }
}

inline kepo_sockaddr_in inetAddress(uint32_t address, uint16_t port) {
  kepo_sockaddr_in a{};
  a.sin_len = 16;
  a.sin_family = KEPO_AF_INET;
  ose::wire::put16(&a.sin_port, 0, port);
  ose::wire::put32(&a.sin_addr, 0, address);
  return a;
}

inline std::vector<uint8_t> be32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) ose::wire::put32(b.data(), 4 * i++, w);
  return b;
}

}  // namespace kepotest
