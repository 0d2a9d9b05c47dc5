// A host for the stack's own tests: plain heap memory that can be made to
// fail, a cluster table, a lock that counts, a settable current process
// whose pend runs a test's hook, and a fixed source address.
#pragma once

// The stack's headers first: some of their names are macros of the C library's.
#include "netstack/inet.h"
#include "netstack/stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace netstack::test {

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakeHost : public Host {
 public:
  ~FakeHost() override {
    for (void* p : regions_) std::free(p);
  }
  void* malloc(uint32_t size, int) override {
    if (failMalloc || (failSize && size == failSize)) return nullptr;
    return std::calloc(1, size ? size : 1);
  }
  void free(void* p) override { std::free(p); }
  void* zalloc(uint32_t size) override { return malloc(size, M_NOWAIT); }
  void zfree(void* p) override { std::free(p); }
  void* kmemMalloc(uint32_t size, int) override {
    if (failKmem || kmemLeft == 0) return nullptr;
    if (kmemLeft > 0) --kmemLeft;
    void* p = std::calloc(1, size);
    regions_.push_back(p);
    return p;
  }
  void* kmemSuballoc(uint32_t size) override { return kmemMalloc(size, M_NOWAIT); }
  void kmemFree(void* p, uint32_t) override {
    for (auto& r : regions_)
      if (r == p) {
        std::free(r);
        r = nullptr;
      }
  }
  bool clusterTableInit(uint32_t entries) override {
    if (failClusterTable) return false;
    table.assign(entries, Entry{});
    limit = entries;
    return true;
  }
  int clusterEntry(uintptr_t start, uintptr_t end) override {
    for (uint32_t i = 0; i < limit && i < table.size(); ++i)
      if (!table[i].used) {
        table[i] = {true, start, end};
        return static_cast<int>(i);
      }
    throw Panic("no free cluster entry");
  }
  int clusterIndex(const void* addr) override {
    auto a = reinterpret_cast<uintptr_t>(addr);
    for (uint32_t i = 0; i < limit && i < table.size(); ++i)
      if (table[i].used && table[i].start <= a && a <= table[i].end) return static_cast<int>(i);
    throw Panic("cluster address not in the table");
  }
  void setClusterLimit(uint32_t n) override { limit = n; }

  int spl(int level) override {
    ++splCalls;
    int prev = held;
    if (level > held) held = level;
    return prev;
  }
  void splx(int s) override { held = s; }
  int splSuspend() override {
    int s = held;
    held = 0;
    if (onSuspend) onSuspend();
    return s;
  }
  void splResume(int saved) override { held = saved; }

  proc* curproc() override { return current; }
  void pend(proc* p) override {
    ++pends;
    if (onPend) onPend(p);
  }
  void resume(proc* p) override { resumed.push_back(p); }
  void psignal(proc* p, int sig) override { signals.emplace_back(p, sig); }

  uint32_t lookupSrc(uint32_t dst) override {
    ++lookups;
    return dst == INADDR_LOOPBACK ? loopbackSrc : src;
  }
  uint16_t udpCksum(uint8_t* ip) override {
    int hl = (ip[0] & 0xF) * 4;
    int ulen = (ip[hl + 4] << 8) | ip[hl + 5];
    uint32_t sum = 0;
    for (int i = 12; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
    sum += 17 + ulen;
    uint16_t c = in_cksum(ip + hl, ulen, sum);
    return c ? c : 0xFFFF;
  }
  uint32_t seconds() override { return 1000; }
  [[noreturn]] void panic(const char* what) override { throw Panic(what); }
  void vprint(int pri, const char* fmt, va_list ap) override {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    prints.emplace_back(std::to_string(pri) + ": " + buf);
  }

  struct Entry {
    bool used = false;
    uintptr_t start = 0, end = 0;
  };
  std::vector<Entry> table;
  uint32_t limit = 0;
  bool failMalloc = false, failKmem = false;
  uint32_t failSize = 0;  // heap blocks of this size fail (0: none)
  int held = 0, splCalls = 0, pends = 0, lookups = 0;
  proc* current = nullptr;
  std::function<void(proc*)> onPend;
  std::vector<proc*> resumed;
  std::vector<std::pair<proc*, int>> signals;
  uint32_t src = 0x0A000001, loopbackSrc = 0x0A000001;
  std::vector<std::string> prints;

  // ---- mbufs and the kernel side
  // Region allocations still granted before they fail (-1: no end).
  int kmemLeft = -1;
  bool failClusterTable = false;
  // Runs once the sleeper has given its level up and before it pends: where
  // another process gets in.
  std::function<void()> onSuspend;
  // Region blocks handed out and not given back.
  int regionsHeld() const {
    int n = 0;
    for (void* r : regions_) n += r != nullptr;
    return n;
  }

 private:
  std::vector<void*> regions_;
};

}  // namespace netstack::test
