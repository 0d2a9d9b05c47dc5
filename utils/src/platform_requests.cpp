// Requests to the board's platform process: hardware configuration,
// statistics, clock, NVRAM, watchdog, switch-over, CPU load, reset and
// shutdown; the SSL session parameters and process names for diagnostics.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "platform_internal.h"
#include "utils/cfgutil.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/modstate.h"
#include "utils/platform.h"
#include "utils/strutil.h"

using ose::PROCESS;
using ose::SIGNAL;
using ose::wire::get32;
using ose::wire::put32;

namespace {

constexpr uint32_t kLargeRequest = 4 + plat::kRecordSize;  // the number and the record layout
constexpr size_t kHwConfigAt = 4 + plat::kHwConfig;         // in 0x2607 and 0x2608
constexpr size_t kClockAt = 4 + plat::kClock, kClockStatusAt = 4 + plat::kStatus;
constexpr size_t kTargetSlot = 120, kTargetSlice = 121, kTargetProc = 122;

PROCESS lookup(const char* name) {
  PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

// The "%s:255.0" form of the name first, then the name itself.
PROCESS find_either(const char* name) {
  char wide[112];
  sys::snprintf(wide, sizeof wide, "%s:255.0", name);
  if (PROCESS pid = lookup(wide)) return pid;
  return lookup(name);
}

void base_board_name(char* out, size_t size, bool local_is_base) {
  if (local_is_base) sys::strlcpy(out, "platProc", size);
  else sys::snprintf(out, size, "%s_0/platProc", platGetLocalSystemName());
}

// The platform process of a slot (32: local) whose record is complete: a
// request result code, with the process in *pp on 0.
int per_slot(uint32_t slot, PROCESS* pp) {
  if (slot > 32) {
    plat_set_errno(PLAT_BAD_SLOT);
    return PLAT_REQ_NO_RECORD;
  }
  PlatInfo* info = platGetInfoForSlot(slot, false);
  if (!info || !plat_record_complete(info)) return PLAT_REQ_NO_RECORD;
  char name[96];
  PlatInfo* own = platGetInfo();
  if (slot == 32 || (own && slot == platGetSlot(own))) sys::strlcpy(name, "platProc", sizeof name);
  else sys::snprintf(name, sizeof name, "%s_%d/platProc", platGetLocalSystemName(), static_cast<int>(slot));
  *pp = find_either(name);
  return *pp ? PLAT_REQ_OK : PLAT_REQ_NO_PROCESS;
}

// Sends the request and waits without a limit for its reply or the platform
// process's death. Null on death (with the request's line when it has one).
SIGNAL* exchange(PROCESS pp, SIGNAL* request, ose::SIGSELECT reply_no, const char* what) {
  SIGNAL* death = ose::alloc(4, plat::kDeathNotice);
  ose::OSATTREF ref = ose::attach(&death, pp);
  ose::send(&request, pp);
  const ose::SIGSELECT sel[] = {2, reply_no, plat::kDeathNotice};
  SIGNAL* reply = ose::receive_from(ose::OS_NO_TMO, sel, pp);
  if (ose::sig_no(reply) == reply_no) {
    ose::detach(&ref);
    return reply;
  }
  if (what) dbgprintf("[Platform Process Client] >> PlatProc died while doing %s ID = 0x%x. \r\n", what, pp);
  ose::free_buf(&reply);
  return nullptr;
}

// A reply shorter than its fields counts as no answer.
bool fits(SIGNAL** reply, uint32_t need) {
  if (*reply && ose::sigsize(reply) >= need) return true;
  if (*reply) {
    dbgprintf("[Platform Process Client] >> Received unknown signal %d. \r\n", static_cast<int>(ose::sig_no(*reply)));
    ose::free_buf(reply);
  }
  return false;
}

bool key_present(const char* key, uint32_t capacity, char* value) {
  uint32_t length = capacity;
  return cfgUtilGetField(nullptr, key, value, &length) == 0;
}

bool key_present(const char* key) {
  char value[200];
  return key_present(key, sizeof value, value);
}

// The hardware configuration of a slot; all zero when it cannot be read.
void hw_config_of(uint32_t slot, uint8_t* config) {
  std::memset(config, 0, plat::kHwConfigSize);
  if (platGetHwConfigInfo(slot, config) != PLAT_REQ_OK) std::memset(config, 0, plat::kHwConfigSize);
}

bool part_number_is(const uint8_t* config, const char* digits) {
  return std::memcmp(config + plat::kPartNumber, digits, 10) == 0;
}

int request_with_target(const uint32_t* address, ose::SIGSELECT no) {
  if (!address) return PLAT_REQ_NULL;
  PlatInfo* own = platGetInfo();
  char name[96];
  base_board_name(name, sizeof name, own && platGetSlot(own) == 0);
  PROCESS pp = lookup(name);
  if (!pp) {
    ose::delay(1000);
    pp = lookup(name);
  }
  if (!pp) return PLAT_REQ_NO_PROCESS;
  SIGNAL* s = ose::alloc(kLargeRequest, no);
  ose::wire::put8(s, kTargetSlot, static_cast<uint8_t>(*address >> 16));
  ose::wire::put8(s, kTargetSlice, static_cast<uint8_t>(*address >> 8));
  ose::wire::put8(s, kTargetProc, static_cast<uint8_t>(*address));
  ose::send(&s, pp);
  return PLAT_REQ_OK;
}

const uint8_t* stats(const PlatInfo* info) { return info->bytes + plat::kStatsBlock; }
bool temp_only(const PlatInfo* info) { return get32(stats(info), 0) != 0; }

// A full-layout field; the temperature-only layout sets error 1 and gives 0.
const uint8_t* full_stats(const PlatInfo* info) {
  if (!info) return plat_set_errno(PLAT_NULL), nullptr;
  if (temp_only(info)) return plat_set_errno(PLAT_TEMP_ONLY), nullptr;
  plat_set_errno(PLAT_OK);
  return stats(info);
}

uint8_t power(const PlatInfo* info, size_t off) {
  const uint8_t* s = full_stats(info);
  return s ? s[off + 3] : 0;
}

}  // namespace

int platGetHwConfigInfo(uint32_t slot, uint8_t* config) {
  if (!config) return PLAT_REQ_NULL;
  PROCESS pp = 0;
  if (int r = per_slot(slot, &pp)) return r;
  SIGNAL* reply = exchange(pp, ose::alloc(4, plat::kGetHwConfig), plat::kGetHwConfigReply,
                           "PLAT_PROC_GETHWCONFIGINFO_REQUEST");
  if (!fits(&reply, kHwConfigAt + plat::kHwConfigSize)) return PLAT_REQ_NO_PROCESS;
  std::memcpy(config, ose::bytes(reply) + kHwConfigAt, plat::kHwConfigSize);
  ose::free_buf(&reply);
  return PLAT_REQ_OK;
}

int platPutHwConfigInfo(uint32_t slot, const uint8_t* config) {
  if (!config) return PLAT_REQ_NULL;
  PROCESS pp = 0;
  if (int r = per_slot(slot, &pp)) return r;
  SIGNAL* s = ose::alloc(kLargeRequest, plat::kPutHwConfig);
  std::memcpy(ose::bytes(s) + kHwConfigAt, config, plat::kHwConfigSize);
  SIGNAL* reply = exchange(pp, s, plat::kPutHwConfigReply, "PLAT_PROC_PUTHWCONFIGINFO_REQUEST");
  if (!reply) return PLAT_REQ_NO_PROCESS;
  ose::free_buf(&reply);
  return PLAT_REQ_OK;
}

const char* platGetPartNumber(const uint8_t* config) {
  if (!config) return plat_set_errno(PLAT_NULL), nullptr;
  return reinterpret_cast<const char*>(config + plat::kPartNumber);
}

const char* platGetSerialNumber(const uint8_t* config) {
  if (!config) return plat_set_errno(PLAT_NULL), nullptr;
  return reinterpret_cast<const char*>(config + plat::kSerialNumber);
}

const char* platGetHwRevisionNumber(const uint8_t* config) {
  if (!config) return plat_set_errno(PLAT_NULL), nullptr;
  return reinterpret_cast<const char*>(config + plat::kHwRevision);
}

char platGetHwRevision(const PlatInfo* info) {
  if (!info) return plat_set_errno(PLAT_NULL), '\0';
  uint8_t config[plat::kHwConfigSize];
  hw_config_of(platGetSlot(info), config);
  return static_cast<char>(config[plat::kHwRevision]);
}

int platHasFeature(const PlatInfo* info, uint32_t feature) {
  if (!info) {
    plat_set_errno(PLAT_NULL);
    return 0;
  }
  uint32_t type = platGetPlatType(info);
  switch (feature) {
    case 1: {
      if (platIsTolvane(info)) return key_present("USE_SSL") ? 1 : 0;
      if (type == 13) return 1;
      if (type != 8 && type != 11) return 0;
      uint8_t config[plat::kHwConfigSize];
      hw_config_of(platGetSlot(info), config);
      return part_number_is(config, type == 8 ? "836104200" : "836104700") ? 1 : 0;
    }
    case 2:
      return type == 5 || type == 7 || type == 10 || type == 12;
    case 4:
      return type == 12 || type == 13;
    case 8:
      if (type == 11 || type == 13) return 1;
      return type == 8 && platHasFeature(info, 1) && static_cast<unsigned char>(platGetHwRevision(info)) >= 'E';
    case 16: {
      if (!platHasFeature(info, 1)) return 0;
      uint8_t config[plat::kHwConfigSize];
      hw_config_of(0, config);
      return part_number_is(config, "836104600") ? 1 : 0;
    }
    case 17:
      return type == 13 && key_present("NITROX2_DDR_TEST");
    case 18: {
      char value[10];
      return key_present("k7_sim", sizeof value, value) && std::strtoul(value, nullptr, 10) == 1;
    }
    case 20:
      return 1;
    case 24:
      return type == 13 && key_present("NITROX2_22_CORE");
    default:
      return 0;
  }
}

PlatInfo* platGetStats(uint32_t slot) {
  PROCESS pp = 0;
  int r = per_slot(slot, &pp);
  if (r == PLAT_REQ_NO_RECORD && slot <= 32) plat_set_errno(PLAT_NO_RECORD);
  if (r == PLAT_REQ_NO_PROCESS) plat_set_errno(PLAT_NO_PLATPROC);
  if (r) return nullptr;
  PlatInfo* info = platGetInfoForSlot(slot, false);
  SIGNAL* reply = exchange(pp, ose::alloc(4, plat::kStats), plat::kStatsReply, nullptr);
  if (!fits(&reply, 4 + plat::kStatsSize)) {
    plat_set_errno(PLAT_NO_PLATPROC);
    return info;
  }
  std::memcpy(info->bytes + plat::kStatsBlock, ose::bytes(reply) + 4, plat::kStatsSize);
  ose::free_buf(&reply);
  plat_set_errno(PLAT_OK);
  return info;
}

uint32_t platGetNumTemp(const PlatInfo* info) {
  if (!info) return plat_set_errno(PLAT_NULL), 0;
  uint32_t type = platGetPlatType(info);
  return type == 12 ? 5 : type == 13 ? 0 : 4;
}

uint32_t platGetNumFans(const PlatInfo* info) {
  if (!info) return plat_set_errno(PLAT_NULL), 0;
  if (temp_only(info)) return 0;
  return platGetPlatType(info) == 12 ? 10 : 7;
}

uint32_t platGetNumPower(const PlatInfo* info) {
  if (!info) return plat_set_errno(PLAT_NULL), 0;
  if (temp_only(info)) return 0;
  if (platGetPlatType(info) == 12) return 1;
  const uint8_t* s = stats(info);
  return s[28 + 3] == 3 || s[32 + 3] == 3 ? 1 : 2;  // power supply B, AC or DC
}

int8_t platGetStatsTemp(const PlatInfo* info, uint32_t sensor) {
  if (!info) return plat_set_errno(PLAT_NULL), 0;
  plat_set_errno(PLAT_OK);
  if (sensor >= 5) return 0;
  return static_cast<int8_t>(stats(info)[(temp_only(info) ? 4 : 6) + sensor]);
}

uint16_t platGetStatsTempSensorError(const PlatInfo* info) {
  if (!info) return plat_set_errno(PLAT_NULL), 0;
  plat_set_errno(PLAT_OK);
  return ose::wire::get16(stats(info), temp_only(info) ? 10 : 12);
}

uint16_t platGetStatsFanOper(const PlatInfo* info) {
  const uint8_t* s = full_stats(info);
  return s ? ose::wire::get16(s, 4) : 0;
}

uint32_t platGetStatsIsFanSpeedHi(const PlatInfo* info) {
  const uint8_t* s = full_stats(info);
  return s && get32(s, 16) ? 1 : 0;
}

uint8_t platGetStatsPowerAac(const PlatInfo* info) { return power(info, 20); }
uint8_t platGetStatsPowerAdc(const PlatInfo* info) { return power(info, 24); }
uint8_t platGetStatsPowerBac(const PlatInfo* info) { return power(info, 28); }
uint8_t platGetStatsPowerBdc(const PlatInfo* info) { return power(info, 32); }
uint8_t platGetStatsPowerOptAdc(const PlatInfo* info) { return power(info, 36); }
uint8_t platGetStatsPowerOptBdc(const PlatInfo* info) { return power(info, 40); }

int platSetHwClock(uint32_t slot, const uint8_t* broken_down_time) {
  if (!broken_down_time) return PLAT_REQ_NULL;
  PROCESS pp = 0;
  if (int r = per_slot(slot, &pp)) return r;
  SIGNAL* s = ose::alloc(kLargeRequest, plat::kSetClock);
  std::memcpy(ose::bytes(s) + kClockAt, broken_down_time, plat::kClockSize);
  SIGNAL* reply = exchange(pp, s, plat::kSetClockReply, nullptr);
  if (!fits(&reply, kClockStatusAt + 4)) return PLAT_REQ_NO_PROCESS;
  int result = get32(reply, kClockStatusAt) == 0 ? PLAT_REQ_OK : PLAT_REQ_CLOCK_REFUSED;
  ose::free_buf(&reply);
  return result;
}

int platNvram(uint8_t* data, uint32_t* length, uint32_t area, uint32_t offset, uint32_t direction) {
  if (!data || !length) return PLAT_REQ_NULL;
  char name[96];
  base_board_name(name, sizeof name, platGetLocalSlot() == 0);
  PROCESS pp = find_either(name);
  if (!pp) return PLAT_REQ_NO_PROCESS;
  uint32_t n = *length;
  if (n > 0xFFFF0000u) return PLAT_REQ_NULL;
  SIGNAL* s = ose::alloc(28 + n, plat::kNvram);
  put32(s, 4, direction);
  put32(s, 12, n);
  put32(s, 16, area);
  put32(s, 20, offset);
  if (direction == 0 && n) std::memcpy(ose::bytes(s) + 24, data, n);
  SIGNAL* reply = exchange(pp, s, plat::kNvramReply, "PLAT_PROC_NVRAM_REQUEST");
  if (!fits(&reply, 24)) return PLAT_REQ_NO_PROCESS;
  int result = PLAT_REQ_REFUSED;
  if (get32(reply, 8) == 0) {
    uint32_t given = get32(reply, 12);
    if (direction == 1) {
      // Never more than the caller's buffer or the reply holds, and the
      // caller learns how much it got.
      given = std::min({given, n, ose::sigsize(&reply) - 24});
      std::memcpy(data, ose::bytes(reply) + 24, given);
    }
    *length = given;
    result = PLAT_REQ_OK;
  }
  ose::free_buf(&reply);
  return result;
}

int platReadUserSalt(uint8_t* data, uint32_t* length) { return platNvram(data, length, 1, 0, 1); }
int platStoreUserSalt(uint8_t* data, uint32_t* length) { return platNvram(data, length, 1, 0, 0); }

int platSoftwareWatchdog(uint32_t slot, uint8_t* state) {
  if (!state) return PLAT_REQ_NULL;
  char name[96];
  base_board_name(name, sizeof name, slot == 32 || slot == platGetLocalSlot());
  PROCESS pp = find_either(name);
  if (!pp) return PLAT_REQ_NO_PROCESS;
  SIGNAL* reply = exchange(pp, ose::alloc(16, plat::kWatchdog), plat::kWatchdogReply,
                           "PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST");
  if (!fits(&reply, 16)) return PLAT_REQ_NO_PROCESS;
  int result = PLAT_REQ_REFUSED;
  if (get32(reply, 4) == 0) {
    std::memcpy(state, ose::bytes(reply) + 8, 8);
    result = PLAT_REQ_OK;
  }
  ose::free_buf(&reply);
  return result;
}

int platToggleSwtchBnA(uint32_t selector) {
  static const uint32_t slot_of[] = {1, 2, 0, 0, 0};
  if (selector > 4) return PLAT_REQ_NO_PROCESS;
  PROCESS pp = 0;
  if (int r = per_slot(slot_of[selector], &pp)) return r;
  SIGNAL* s = ose::alloc(8, plat::kSwitchOver);
  put32(s, 4, selector);
  SIGNAL* reply = exchange(pp, s, plat::kSwitchOverReply, "PLAT_PROC_SWT_BNA_REQUEST");
  if (!fits(&reply, 8)) return PLAT_REQ_NO_PROCESS;
  int result = get32(reply, 4) == 0 ? PLAT_REQ_OK : PLAT_REQ_NO_PROCESS;
  ose::free_buf(&reply);
  return result;
}

int platGetCPULoad(uint32_t slot, uint32_t* load) {
  if (!load) return PLAT_REQ_NULL;
  PROCESS pp = hunt_platProc(slot, 2000);
  if (!pp) return PLAT_REQ_NO_PROCESS;
  SIGNAL* reply = exchange(pp, ose::alloc(12, plat::kCpuLoad), plat::kCpuLoad, nullptr);
  if (!fits(&reply, 12)) return PLAT_REQ_NO_PROCESS;
  auto status = static_cast<int>(get32(reply, 4));
  if (status == 0) *load = get32(reply, 8);
  ose::free_buf(&reply);
  return status;
}

PROCESS hunt_platProc(uint32_t slot, int timeout_ms) {
  if (slot == 32) slot = platGetLocalSlot();
  uint32_t address = (slot & 0xFF) << 16;
  char name[80];
  platMakeHuntName(platGetInfo(), "platProc", &address, name, sizeof name);
  SIGNAL* notice = ose::alloc(4, plat::kHuntNotice);
  ose::hunt(name, 0, nullptr, &notice);
  static const ose::SIGSELECT sel[] = {1, plat::kHuntNotice};
  SIGNAL* found = timeout_ms < 0 ? ose::receive(sel) : ose::receive_w_tmo(static_cast<ose::OSTIME>(timeout_ms), sel);
  if (!found) return 0;
  PROCESS pid = ose::sender(&found);
  ose::free_buf(&found);
  return pid;
}

int platReset(const uint32_t* address) { return request_with_target(address, plat::kReset); }
int platShutdown(const uint32_t* address) { return request_with_target(address, plat::kShutdown); }

int platGetSslSessionParams(PROCESS pid, uint32_t* first, uint32_t* second) {
  platGetInfo();
  if (!first || !second) return 0;
  SIGNAL* s = utils_nalloc(8, plat::kSslParams);
  if (!s) return 0;
  std::memset(ose::bytes(s) + 4, 0, 4);
  ose::send(&s, pid);
  static const ose::SIGSELECT sel[] = {1, plat::kSslParamsReply};
  SIGNAL* reply = ose::receive_from(1000, sel, pid);
  if (!reply) return 0;
  bool whole = ose::sigsize(&reply) >= 16;
  if (whole) {
    *first = get32(reply, 8);
    *second = get32(reply, 12);
  }
  ose::free_buf(&reply);
  return whole ? 1 : 0;
}

int platGetPidName(PROCESS pid, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  buffer[size - 1] = '\0';
  auto put = [&](const char* text) {
    if (size > 2) sys::snprintf(buffer, size - 2, "%s", text);
  };
  ose::PROCESS_TYPE type = ose::get_ptype(pid);
  if (type == ose::OS_BLOCK) put("BLOCK");
  else if (type == ose::OS_ZOOMBIE) put("TERMINATED");
  else if (type == ose::OS_ILLEGAL) put("NOSUCHPROCESS");
  else if (ose::PCB* pcb = ose::get_pcb(pid)) {
    if (pcb->type == ose::OS_ZOOMBIE) put("TERMINATED");
    else if (pcb->type == ose::OS_ILLEGAL) put("NOSUCHPROCESS");
    else put(pcb->name ? pcb->name : "");
    auto* s = reinterpret_cast<SIGNAL*>(pcb);
    ose::free_buf(&s);
  }
  return 1;
}
