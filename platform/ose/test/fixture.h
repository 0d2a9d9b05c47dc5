// What the kernel's tests share: a kernel on the virtual clock and a log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"

namespace ose::test {

inline const SIGSELECT kAny[] = {0};

struct Fixture : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  std::vector<std::string> log;

  // A process that logs every signal it receives as "name:number" and frees it.
  PROCESS sink(const char* name, OSPRIORITY prio = 16) {
    return k.spawn(name, [this, name] {
      for (;;) {
        SIGNAL* s = receive(kAny);
        log.push_back(std::string(name) + ":" + std::to_string(sig_no(s)));
        free_buf(&s);
      }
    }, prio);
  }

  bool reported(const std::string& text) const {
    for (const auto& r : k.error_reports())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
};

// A load module's configuration block holding `text`.
inline std::vector<uint8_t> config_block(const std::string& text) {
  std::vector<uint8_t> b(68 + 4096, 0);
  wire::put32(b.data(), 0, 0x2BAD4ADA);
  wire::put32(b.data(), 4, 4096);
  wire::put32(b.data(), 8, static_cast<uint32_t>(text.size()));
  memcpy(b.data() + 36, "OSE load module", 15);
  memcpy(b.data() + 68, text.data(), text.size());
  return b;
}

}  // namespace ose::test
