// The configuration cache: the card's configuration file "/ftl0/cfgUtil",
// read once into memory that the module's management process owns, and key
// look-ups in it. Lines hold: key, one space, then the value in double quotes.
#pragma once

#include <cstdint>

#include "ose/ose.h"

enum : uint32_t {
  CFG_UTIL_SUCCESS = 0,
  CFG_UTIL_BAD_PARAM = 1,
  CFG_UTIL_FILE_NOT_PRES = 2,
  CFG_UTIL_KEY_NOT_PRES = 3,
  CFG_UTIL_VAL_NOT_PRES = 4,
  CFG_UTIL_BAD_VAL_FORMAT = 5,
  CFG_UTIL_FILE_STAT_FAILURE = 6,
  CFG_UTIL_FILE_OPEN_FAILURE = 7,
  CFG_UTIL_OUT_OF_MEMORY = 8,
};

namespace cfgutil {
constexpr char kDefaultFile[] = "/ftl0/cfgUtil";
constexpr char kVolume[] = "/ftl0";
constexpr ose::SIGSELECT kFillRequest = 0x1824, kFillReply = 0x1825, kMgmtGone = 0x180E;
}  // namespace cfgutil

void cfgUtilInit();
void cfgUtilSetCachable(uint32_t flag);
// Allocates the cache (0 frees it); 0 when a cache exists afterwards, else 8.
uint32_t cfgUtilAllocBuffer(uint32_t size);
uint32_t cfgUtilReadFile(const char* file);
// Run by the management process, directly or on request 0x1824.
void cfgUtilFillCache(const char* file);
// Fills through the management process unless the caller is that process.
void cfgUtilCacheEmpty(const char* file);
// length: in the buffer's capacity, out the value's length.
uint32_t cfgUtilGetField(const char* file, const char* key, char* value, uint32_t* length);
uint32_t cfgUtilGetFieldLong(const char* file, const char* key, uint32_t fallback);
uint32_t cfgUtilGetFieldMainBlock(const char* file, const char* key, char* value, uint32_t* length);
const char* cfgUtilGetContents();
const char* cfgUtilPrintErr(uint32_t code);

// The management process's handling of 0x1824; false for other signals.
bool cfgUtilHandleSignal(ose::SIGNAL** sig);
