// The configuration cache of the card's configuration file.
#include "utils/cfgutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/modstate.h"
#include "utils/oshelp.h"
#include "utils/strutil.h"
#include "utils/sysmem.h"

namespace {

CfgCacheState* state() {
  UtilsState* u = utils_state();
  return u ? &u->cfg : nullptr;
}

// Reads the whole of size bytes unless the file ends first; the bytes read.
uint32_t read_all(int fd, char* to, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, to + done, size - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// Waits up to 30 s for the volume to show the file: 0, or 2 when the volume
// is there and the file is not.
uint32_t wait_for_file(const char* file) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (ose::efs_volume_exists(cfgutil::kVolume)) {
      int fd = ose::efs_open(file, O_RDONLY);
      if (fd >= 0) {
        ::close(fd);
        return 0;
      }
      if (ose::efs_volume_exists(cfgutil::kVolume)) return CFG_UTIL_FILE_NOT_PRES;
    }
    dbgprintf("\r\nWaiting for /ftl0...\r\n");
    ose::delay(1000);
  }
  return 0;  // the size read that follows tells
}

bool fill_through_management(const char* file);

}  // namespace

void cfgUtilInit() {
  CfgCacheState* s = state();
  if (!s) return;
  // A management process created again starts afresh: the cache of the one
  // before is on the management processes' memory client, which lives on.
  sys::free(s->cfgUtilCacheDatap);
  *s = CfgCacheState{};
}

void cfgUtilSetCachable(uint32_t flag) {
  if (CfgCacheState* s = state()) s->cfgUtilCacheEnabled = flag;
}

uint32_t cfgUtilAllocBuffer(uint32_t size) {
  CfgCacheState* s = state();
  if (!s) return CFG_UTIL_OUT_OF_MEMORY;
  s->cfgUtilFileLen = 0;
  if (size == 0) {
    sys::free(s->cfgUtilCacheDatap);
    s->cfgUtilCacheDatap = nullptr;
    s->cfgUtilCacheLen = 0;
  } else if (size > s->cfgUtilCacheLen) {
    s->cfgUtilCacheLen = size;
    sys::free(s->cfgUtilCacheDatap);
    s->cfgUtilCacheDatap = static_cast<char*>(sys::malloc(size));
  }
  return s->cfgUtilCacheDatap ? CFG_UTIL_SUCCESS : CFG_UTIL_OUT_OF_MEMORY;
}

uint32_t cfgUtilReadFile(const char* file) {
  CfgCacheState* s = state();
  if (!s || cfgUtilAllocBuffer(10)) return CFG_UTIL_OUT_OF_MEMORY;
  std::memset(s->cfgUtilCacheDatap, 0, 5);
  if (uint32_t st = wait_for_file(file)) return st;
  struct stat info;
  if (ose::efs_stat(file, &info) != 0 || info.st_size < 0 || info.st_size > 0x7FFFFFF0) return CFG_UTIL_FILE_STAT_FAILURE;
  if (!S_ISREG(info.st_mode)) return CFG_UTIL_FILE_OPEN_FAILURE;  // a directory of that name is no file
  auto size = static_cast<uint32_t>(info.st_size);
  if (cfgUtilAllocBuffer(size + 10)) return CFG_UTIL_OUT_OF_MEMORY;
  std::memset(s->cfgUtilCacheDatap, 0, size + 5);
  int fd = ose::efs_open(file, O_RDONLY);
  if (fd < 0) return CFG_UTIL_FILE_OPEN_FAILURE;
  s->cfgUtilFileLen = read_all(fd, s->cfgUtilCacheDatap, size);
  ::close(fd);
  return CFG_UTIL_SUCCESS;
}

void cfgUtilFillCache(const char* file) {
  CfgCacheState* s = state();
  if (!s || s->cfgUtilCacheLen != 0) return;
  // Reading makes the length non-zero first, so a failed fill stays failed.
  s->cfgUtilCacheStat = cfgUtilReadFile(file);
}

void cfgUtilCacheEmpty(const char* file) { fill_through_management(file); }

namespace {
// False when the management process died before it answered: what the cache
// then holds is not the file.
bool fill_through_management(const char* file) {
  CfgCacheState* s = state();
  if (!s) return true;
  ose::PROCESS mgmt = utils_management();
  if (!mgmt || mgmt == ose::current_process()) {
    cfgUtilFillCache(file);
    return true;
  }
  ose::SIGNAL* request = utils_nalloc(20, cfgutil::kFillRequest);
  ose::SIGNAL* gone = utils_nalloc(4, cfgutil::kMgmtGone);
  if (!request || !gone) {
    s->cfgUtilCacheStat = CFG_UTIL_OUT_OF_MEMORY;
    if (request) ose::free_buf(&request);
    if (gone) ose::free_buf(&gone);
    return true;
  }
  ose::OSATTREF ref = ose::attach(&gone, mgmt);
  ose::wire::putptr(ose::bytes(request), 16, file);
  ose::send(&request, mgmt);
  static const ose::SIGSELECT sel[] = {2, cfgutil::kFillReply, cfgutil::kMgmtGone};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TMO, sel, mgmt);
  bool answered = ose::sig_no(reply) != cfgutil::kMgmtGone;
  if (answered) ose::detach(&ref);
  ose::free_buf(&reply);
  return answered;
}
}  // namespace

uint32_t cfgUtilGetField(const char* file, const char* key, char* value, uint32_t* length) {
  if (!key || !value || !length) return CFG_UTIL_BAD_PARAM;
  uint32_t capacity = *length;
  if (!file) file = cfgutil::kDefaultFile;
  if (capacity) value[0] = '\0';  // a buffer of no bytes gets none written
  *length = 0;
  if (std::strcmp(file, cfgutil::kDefaultFile) != 0) return CFG_UTIL_BAD_PARAM;
  CfgCacheState* s = state();
  if (!s) return CFG_UTIL_OUT_OF_MEMORY;
  if (s->cfgUtilCacheLen == 0 && !fill_through_management(cfgutil::kDefaultFile)) return CFG_UTIL_FILE_OPEN_FAILURE;
  if (s->cfgUtilCacheStat != 0) return s->cfgUtilCacheStat;
  if (s->cfgUtilCacheLen == 0 || !s->cfgUtilCacheDatap) return CFG_UTIL_FILE_OPEN_FAILURE;

  // The file's length bounds the scan: a NUL byte in it ends no line and no value.
  size_t klen = std::strlen(key);
  bool found = false;
  const char* p = s->cfgUtilCacheDatap;
  const char* end = p + s->cfgUtilFileLen;
  while (p < end && !found) {
    if (static_cast<size_t>(end - p) > klen && std::memcmp(p, key, klen) == 0 && p[klen] == ' ') {
      // A value is its line's: the quotes are looked for up to the line's end,
      // and a line without one holds its value bare after the key.
      const char* q = p + klen + 1;
      const char* eol = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
      if (!eol) eol = end;
      const char* open = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(eol - q)));
      char close = '"';
      if (open) {
        q = open + 1;
      } else {
        while (q < eol && (*q == ' ' || *q == '\t')) ++q;
        while (eol > q && (eol[-1] == ' ' || eol[-1] == '\t' || eol[-1] == '\r')) --eol;
        close = '\n';
      }
      uint32_t n = 0;
      while (q + n < eol && q[n] != close && n + 1 < capacity) {
        value[n] = q[n];
        ++n;
      }
      if (capacity) value[n] = '\0';
      *length = n;
      found = true;
    } else {
      while (p < end && *p != '\n') ++p;
      while (p < end && *p == '\n') ++p;
    }
  }
  if (!s->cfgUtilCacheEnabled) cfgUtilAllocBuffer(0);
  return found ? CFG_UTIL_SUCCESS : CFG_UTIL_VAL_NOT_PRES;
}

uint32_t cfgUtilGetFieldLong(const char* file, const char* key, uint32_t fallback) {
  char value[100];
  uint32_t length = sizeof value;
  if (cfgUtilGetField(file, key, value, &length) != CFG_UTIL_SUCCESS) return fallback;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
}

uint32_t cfgUtilGetFieldMainBlock(const char*, const char* key, char* value, uint32_t* length) {
  if (!key || !value || !length || *length == 0) return CFG_UTIL_BAD_PARAM;
  if (char* env = ose::get_env(ose::OS_MAIN_BID, key)) {
    sys::strlcpy(value, env, *length);
    *length = static_cast<uint32_t>(std::strlen(value));
    free_env(env);
    return CFG_UTIL_SUCCESS;
  }
  return cfgUtilGetField(nullptr, key, value, length);
}

const char* cfgUtilGetContents() {
  CfgCacheState* s = state();
  if (!s) return cfgUtilPrintErr(CFG_UTIL_OUT_OF_MEMORY);
  if (s->cfgUtilCacheLen == 0 && !fill_through_management(cfgutil::kDefaultFile))
    return cfgUtilPrintErr(CFG_UTIL_FILE_OPEN_FAILURE);
  if (s->cfgUtilCacheStat != 0) return cfgUtilPrintErr(s->cfgUtilCacheStat);
  if (!s->cfgUtilCacheLen || !s->cfgUtilCacheDatap) return cfgUtilPrintErr(CFG_UTIL_FILE_OPEN_FAILURE);
  return s->cfgUtilCacheDatap;
}

const char* cfgUtilPrintErr(uint32_t code) {
  static const char* const names[] = {
      "CFG_UTIL_SUCCESS",       "CFG_UTIL_BAD_PARAM",         "CFG_UTIL_FILE_NOT_PRES",
      "CFG_UTIL_KEY_NOT_PRES",  "CFG_UTIL_VAL_NOT_PRES",      "CFG_UTIL_BAD_VAL_FORMAT",
      "CFG_UTIL_FILE_STAT_FAILURE", "CFG_UTIL_FILE_OPEN_FAILURE", "CFG_UTIL_OUT_OF_MEMORY",
  };
  return code < sizeof names / sizeof names[0] ? names[code] : "UNKNOWN CFGUTIL ERROR";
}

bool cfgUtilHandleSignal(ose::SIGNAL** sig) {
  if (ose::sig_no(*sig) != cfgutil::kFillRequest) return false;
  // Only the default file is ever cached: the address the request carries
  // is not followed, so no sender can make this process read another path.
  cfgUtilFillCache(cfgutil::kDefaultFile);
  ose::set_sig_no(*sig, ose::sig_no(*sig) + 1);
  ose::send(sig, ose::sender(sig));
  return true;
}
