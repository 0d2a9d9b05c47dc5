// Module-wide state of the utility library: the platform record cache with
// the card's identity, and the configuration cache. One copy per load module,
// shared by its processes without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ose/ose.h"

struct PlatInfo;

struct PlatformState {
  // The cache per slot 0 to 32; null = not fetched yet.
  std::array<PlatInfo*, 33> platform_info{};
  uint32_t platformErrno = 0;
  char local_systemName[64] = {};
  bool name_known = false;
  uint8_t local_slot = 32;  // 32: not worked out yet
  // Every record ever allocated: a record stays for the life of the module,
  // also when the cache forgets it.
  std::vector<std::unique_ptr<PlatInfo>> records;
};

struct CfgCacheState {
  uint32_t cfgUtilCacheEnabled = 1;
  char* cfgUtilCacheDatap = nullptr;
  uint32_t cfgUtilCacheLen = 0;
  uint32_t cfgUtilCacheStat = 0;
  uint32_t cfgUtilFileLen = 0;  // the file's bytes in the cache, NUL bytes among them
};

struct UtilsState {
  PlatformState plat;
  CfgCacheState cfg;
  void* ds = nullptr;  // the debug ring's header, once reached
  UtilsState();
  ~UtilsState();
  UtilsState(const UtilsState&) = delete;
  UtilsState& operator=(const UtilsState&) = delete;
};

// What the utilities need of the load module a process runs in. The framework
// above them fills it in when it makes a module's state; until then, and in
// a program without the framework, they run on the host alone.
struct UtilsModule {
  UtilsState* (*state)();        // the calling process's module's; null outside one
  ose::PROCESS (*management)();  // the module's management process; 0 while it has none
  // A signal buffer with the module's reserve behind it; null when refused.
  ose::SIGNAL* (*alloc)(uint32_t size, ose::SIGSELECT signo);
  // The allocation family (utils/sysmem.h) on the module heap; caller is the
  // return address that the heap's debugging records.
  void* (*malloc)(size_t size, void* caller);
  void* (*realloc)(void* p, size_t size, void* caller);
  void (*free)(void* p);
};
void utils_set_module(const UtilsModule* module);
// The one filled in; null while there is none.
const UtilsModule* utils_module();

// The calling process's module's state; null outside a load module.
UtilsState* utils_state();
// The calling process's module's management process; 0 outside a module.
ose::PROCESS utils_management();
// A signal buffer: from the module's reserve in a module, else the kernel's.
ose::SIGNAL* utils_nalloc(uint32_t size, ose::SIGSELECT signo);
