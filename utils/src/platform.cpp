// The platform client: the card's identity, the record cache per slot and the
// accessors on a record.
#include "utils/platform.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/modstate.h"
#include "utils/oshelp.h"
#include "platform_internal.h"
#include "utils/strutil.h"

using ose::wire::get32;

namespace {

constexpr uint8_t kUnknownSlot = 32;

PlatformState* state() {
  UtilsState* u = utils_state();
  return u ? &u->plat : nullptr;
}

void set_errno(uint32_t e) {
  if (PlatformState* s = state()) s->platformErrno = e;
}

// Splits a SystemName value at its last underscore.
void parse_system_name(const char* value, char* name, size_t size, uint8_t* slot) {
  const char* underscore = std::strrchr(value, '_');
  size_t n = underscore ? static_cast<size_t>(underscore - value) : std::strlen(value);
  if (n >= size) n = size - 1;
  std::memcpy(name, value, n);
  name[n] = '\0';
  *slot = underscore ? static_cast<uint8_t>(std::strtoul(underscore + 1, nullptr, 10)) : 0;
}

// Reads "main"'s SystemName; false when "main" or the value is not there.
bool try_system_name(char* name, size_t size, uint8_t* slot) {
  ose::PROCESS main_pid = 0;
  if (!ose::hunt("main", 0, &main_pid, nullptr)) return false;
  char* value = ose::get_env(ose::get_bid(main_pid), "SystemName");
  if (!value) return false;
  parse_system_name(value, name, size, slot);
  free_env(value);
  return true;
}

// Waits, in 100 ms steps, until "main" shows its block's SystemName.
void read_system_name(char* name, size_t size, uint8_t* slot) {
  while (!try_system_name(name, size, slot)) ose::delay(100);
}

void work_out_identity(PlatformState& s) {
  if (s.name_known && s.local_slot != kUnknownSlot) return;
  read_system_name(s.local_systemName, sizeof s.local_systemName, &s.local_slot);
  s.name_known = true;
}

}  // namespace

bool plat_record_complete(const PlatInfo* r) {
  const uint8_t* b = r->bytes;
  return get32(b, plat::kFilled) && get32(b, plat::kComplete1) && get32(b, plat::kComplete2) &&
         get32(b, plat::kComplete3);
}

void plat_set_errno(uint32_t e) { set_errno(e); }

namespace {

// Asks the platform process of that name for the record: 0, or 2 when none
// appears (without wait: within 1000 ms) or it dies before answering.
uint32_t platGetInfoForPath(const char* name, PlatInfo* record, bool wait) {
  ose::SIGNAL* notice = ose::alloc(4, plat::kHuntNotice);
  ose::hunt(name, 0, nullptr, &notice);
  static const ose::SIGSELECT hunt_sel[] = {1, plat::kHuntNotice};
  ose::SIGNAL* found = wait ? ose::receive(hunt_sel) : ose::receive_w_tmo(1000, hunt_sel);
  if (!found) return 2;
  ose::PROCESS pp = ose::sender(&found);
  ose::free_buf(&found);

  ose::SIGNAL* death = ose::alloc(4, plat::kDeathNotice);
  ose::OSATTREF ref = ose::attach(&death, pp);
  ose::SIGNAL* request = ose::alloc(4, plat::kInfoRequest);
  ose::send(&request, pp);
  static const ose::SIGSELECT reply_sel[] = {2, plat::kInfoReply, plat::kDeathNotice};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TMO, reply_sel, pp);
  uint32_t result = 0;
  if (ose::sig_no(reply) == plat::kDeathNotice) {
    dbgprintf("[Platform Process Client] >> PlatProc died while doing PLAT_PROC_SIG_REQUEST ID = 0x%x. \r\n", pp);
    result = 2;
  } else {
    ose::detach(&ref);
    // A reply shorter than a whole record is no record: the one cached stays
    // as it was and the next call asks again.
    if (ose::sigsize(&reply) < 4 + plat::kRecordSize)
      result = 2;
    else
      std::memcpy(record->bytes, ose::bytes(reply) + 4, plat::kRecordSize);
  }
  ose::free_buf(&reply);
  return result;
}

// Shared test of the memory accessors: the record's descriptor, and the
// controller unless it is -1. Only the two controllers and two DIMMs that a
// descriptor has room for lie inside the record.
const uint8_t* controller_at(const PlatInfo* info, int d, int c) {
  if (!info) return set_errno(PLAT_NULL), nullptr;
  if (d < 0 || d > 3) return set_errno(PLAT_BAD_DESCRIPTOR), nullptr;
  const uint8_t* desc = info->bytes + plat::kMemDescriptors + static_cast<size_t>(d) * plat::kMemDescriptorSize;
  if (c == -1) return set_errno(PLAT_OK), desc;
  if (c < 0 || c >= 2 || static_cast<uint32_t>(c) >= get32(desc, 0)) return set_errno(PLAT_BAD_CONTROLLER), nullptr;
  set_errno(PLAT_OK);
  return desc + 4 + static_cast<size_t>(c) * plat::kControllerSize;
}

// Fields of a record; a null record sets the error and gives 0.
uint32_t word_at(const PlatInfo* info, size_t off) {
  if (!info) return set_errno(PLAT_NULL), 0;
  return get32(info->bytes, off);
}

uint8_t byte_at(const PlatInfo* info, size_t off) {
  if (!info) return set_errno(PLAT_NULL), 0;
  return info->bytes[off];
}

const uint8_t* field_ptr(const PlatInfo* info, size_t off) {
  if (!info) {
    set_errno(PLAT_NULL);
    return nullptr;
  }
  return info->bytes + off;
}

}  // namespace

UtilsState::UtilsState() = default;
UtilsState::~UtilsState() = default;

int platInitLibrary() {
  if (PlatformState* s = state())
    for (int i = 0; i < 32; ++i) s->platform_info[i] = nullptr;
  return 0;
}

uint32_t platGetErrno() {
  PlatformState* s = state();
  return s ? s->platformErrno : 0;
}

const char* platGetLocalSystemName() {
  PlatformState* s = state();
  if (!s) {
    // Host code outside a load module neither keeps nor waits: null while
    // there is no name.
    thread_local char name[64];
    uint8_t slot = 0;
    return try_system_name(name, sizeof name, &slot) ? name : nullptr;
  }
  if (!s->name_known) work_out_identity(*s);
  return s->local_systemName;
}

uint8_t platGetLocalSlot() {
  PlatformState* s = state();
  if (!s) {
    char name[64];
    uint8_t slot = 0;
    return try_system_name(name, sizeof name, &slot) ? slot : 0;
  }
  if (s->local_slot == kUnknownSlot) work_out_identity(*s);
  return s->local_slot;
}

uint8_t platGetBaseBoardSlot() { return 0; }

PlatInfo* platGetInfoForSlot(uint32_t slot, bool wait) {
  PlatformState* s = state();
  if (!s) return nullptr;
  uint8_t local = platGetLocalSlot();
  if (slot > 32) {
    s->platformErrno = PLAT_BAD_SLOT;
    return nullptr;
  }
  if (slot == 32) slot = local;
  char name[96];
  if (slot == local) sys::strlcpy(name, "platProc", sizeof name);
  else sys::snprintf(name, sizeof name, "%s_%d/platProc", platGetLocalSystemName(), static_cast<int>(slot));
  PlatInfo*& entry = s->platform_info[slot];
  if (!entry) {
    auto* record = new (std::nothrow) PlatInfo;
    if (!record) return nullptr;
    std::memset(record->bytes, 0, sizeof record->bytes);
    s->records.emplace_back(record);
    entry = record;
  }
  PlatInfo* record = entry;
  if (!plat_record_complete(record) && platGetInfoForPath(name, record, wait) != 0) return nullptr;
  // A record without its completion words is asked for again on the next call.
  return plat_record_complete(record) ? record : nullptr;
}

PlatInfo* platGetInfo() { return platGetInfoForSlot(32, false); }
PlatInfo* platGetInfoWait() { return platGetInfoForSlot(32, true); }

uint32_t platGetPlatType(const PlatInfo* info) { return word_at(info, plat::kPlatType); }

const char* platGetSystemName(const PlatInfo* info) {
  return info ? reinterpret_cast<const char*>(info->bytes + plat::kSystemName) : platGetLocalSystemName();
}

const uint8_t* platGetMacAddress(const PlatInfo* info) { return field_ptr(info, plat::kMac); }
uint32_t platGetIsStandAlone(const PlatInfo* info) { return word_at(info, plat::kStandAlone) ? 1 : 0; }
uint32_t platGetMaxSystemSlots(const PlatInfo* info) { return word_at(info, plat::kMaxSlots); }
uint8_t platGetBootFlags(const PlatInfo* info) { return byte_at(info, plat::kBootFlags); }
uint8_t platGetPLDRevision(const PlatInfo* info) { return byte_at(info, plat::kPldRevision); }
uint32_t platGetNumNps(const PlatInfo* info) { return word_at(info, plat::kNumNps); }
const uint8_t* platGetIPAddress(const PlatInfo* info) { return field_ptr(info, plat::kIpAddress); }
const uint8_t* platGetIPMask(const PlatInfo* info) { return field_ptr(info, plat::kIpMask); }
uint8_t platGetSlot(const PlatInfo* info) { return byte_at(info, plat::kSlot); }
uint8_t platGetSlice(const PlatInfo* info) { return byte_at(info, plat::kSlice); }
uint8_t platGetProcIndex(const PlatInfo* info) { return byte_at(info, plat::kProcIndex); }
uint32_t platGetSysMemSize(const PlatInfo* info) { return word_at(info, plat::kSysMemSize); }

int platGetMaxVswitches(const PlatInfo* info, uint32_t* count) {
  if (!info || !count) {
    set_errno(PLAT_NULL);
    return 0;
  }
  *count = 25;
  return 1;
}

uint32_t platGetNumControllers(const PlatInfo* info, int descriptor) {
  const uint8_t* desc = controller_at(info, descriptor, -1);
  return desc ? get32(desc, 0) : 0;
}

uint32_t platGetNumDimms(const PlatInfo* info, int descriptor, int controller) {
  const uint8_t* ctl = controller_at(info, descriptor, controller);
  return ctl ? get32(ctl, 0) : 0;
}

uint32_t platGetSpdData(const PlatInfo* info, int descriptor, int controller, int dimm, int byte) {
  const uint8_t* ctl = controller_at(info, descriptor, controller);
  if (!ctl) return 0;
  if (dimm < 0 || dimm >= 2 || static_cast<uint32_t>(dimm) >= get32(ctl, 0)) {
    set_errno(PLAT_BAD_DIMM);
    return 0;
  }
  if (byte < 0 || byte >= 256) {
    set_errno(PLAT_BAD_SPD_BYTE);
    return 0;
  }
  set_errno(PLAT_OK);
  return ctl[4 + static_cast<size_t>(dimm) * plat::kSpdSize + static_cast<size_t>(byte)];
}

uint8_t* platGetNitrox2SpdData(const PlatInfo* info, uint8_t* buffer, uint32_t length) {
  if (!buffer) return buffer;
  std::memset(buffer, 0, length);
  if (!info) set_errno(PLAT_NULL);
  else if (get32(info->bytes, plat::kPlatType) == 13)
    std::memcpy(buffer, info->bytes + plat::kNitroxSpd, length < plat::kNitroxSpdSize ? length : plat::kNitroxSpdSize);
  return buffer;
}

int platIsTolvane(const PlatInfo* info) {
  if (!info) return 0;
  switch (get32(info->bytes, plat::kPlatType)) {
    case 1: case 3: case 5: case 6: case 7: case 10: case 12:
      return 1;
    default:
      return 0;
  }
}

uint32_t platGetAddress(const PlatInfo* info) {
  if (!info) info = platGetInfo();
  if (!info) return 0;
  return (uint32_t{info->bytes[plat::kSlot]} << 16) | (uint32_t{info->bytes[plat::kSlice]} << 8) |
         info->bytes[plat::kProcIndex];
}

int platMakeHuntName(const PlatInfo* info, const char* name, const uint32_t* address, char* buf, size_t size) {
  if (!name || !address || !buf || !size) return -1;
  if ((*address & 0xFFFFFF) == platGetAddress(info))
    return static_cast<int>(sys::strlcpy(buf, name, size));
  return sys::snprintf(buf, size, "%s_%d/%s", platGetSystemName(info), static_cast<int>((*address >> 16) & 0xFF),
                       name);
}

int dize_get_system_name(char* name, uint32_t size, uint32_t* slot) {
  PlatInfo* info = platGetInfo();
  if (!info) return 0;
  if (name && size) sys::strlcpy(name, platGetSystemName(info), size);
  if (slot) *slot = platGetSlot(info);
  return 1;
}
