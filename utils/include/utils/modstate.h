// Module-wide state of the utility library: the platform record cache with
// the card's identity, and the configuration cache. One copy per load module,
// shared by its processes without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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
  UtilsState();
  ~UtilsState();
  UtilsState(const UtilsState&) = delete;
  UtilsState& operator=(const UtilsState&) = delete;
};

// The calling process's module's state; null outside a load module.
UtilsState* utils_state();
