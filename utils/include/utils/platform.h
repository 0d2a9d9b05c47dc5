// The card's identity and platform information as the board's platform
// process "platProc" gives them, and the further requests to that process.
//
// Every function runs in the calling process and blocks it while it waits for
// the platform process. Accessors report failures through the module-wide
// error word (platGetErrno), not through their results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

// The platform information record: the body of reply 0x2601, big-endian.
struct PlatInfo {
  uint8_t bytes[5152];
};

namespace plat {
constexpr uint32_t kRecordSize = 5152;
constexpr ose::SIGSELECT kInfoRequest = 0x2600, kInfoReply = 0x2601;  // PLAT_PROC_SIG_REQUEST
constexpr ose::SIGSELECT kReset = 0x2602, kStats = 0x2604, kStatsReply = 0x2605;
constexpr ose::SIGSELECT kGetHwConfig = 0x2606, kGetHwConfigReply = 0x2607;
constexpr ose::SIGSELECT kPutHwConfig = 0x2608, kPutHwConfigReply = 0x2609;
constexpr ose::SIGSELECT kHuntNotice = 0x260A, kSetClock = 0x260B, kSetClockReply = 0x260C;
constexpr ose::SIGSELECT kShutdown = 0x260D, kDeathNotice = 0x260E;
constexpr ose::SIGSELECT kNvram = 0x260F, kNvramReply = 0x2610;
constexpr ose::SIGSELECT kSwitchOver = 0x2611, kSwitchOverReply = 0x2612;
constexpr ose::SIGSELECT kCpuLoad = 0x2613, kWatchdog = 0x2614, kWatchdogReply = 0x2615;
constexpr ose::SIGSELECT kSslParams = 0x2301, kSslParamsReply = 0x2302;
// Record offsets.
constexpr size_t kFilled = 0, kPlatType = 4, kSystemName = 8, kSystemNameWidth = 64, kMac = 72;
constexpr size_t kStandAlone = 80, kMaxSlots = 84, kBootFlags = 88, kPldRevision = 89, kNumNps = 92;
constexpr size_t kRate = 100, kIpAddress = 104, kIpMask = 108, kComplete1 = 112;
constexpr size_t kSlot = 116, kSlice = 117, kProcIndex = 118, kComplete2 = 120, kSysMemSize = 124;
constexpr size_t kComplete3 = 128, kMemDescriptors = 132, kMemDescriptorSize = 1036, kControllerSize = 516;
constexpr size_t kSpdSize = 256, kNitroxSpd = 4280, kNitroxSpdSize = 512;
constexpr size_t kStatsBlock = 4792, kStatsSize = 44, kHwConfig = 4836, kHwConfigSize = 276;
constexpr size_t kClock = 5112, kClockSize = 36, kStatus = 5148;
// Hardware configuration offsets.
constexpr size_t kPartNumber = 213, kSerialNumber = 223, kHwRevision = 235;
// Time base, served by the board: function 0 gives the upper word, 1 the lower.
constexpr char kTimeBaseService[] = "timebase";
}  // namespace plat

// platformErrno codes.
enum : uint32_t {
  PLAT_OK = 0,
  PLAT_TEMP_ONLY = 1,
  PLAT_NO_PLATPROC = 2,
  PLAT_NULL = 3,
  PLAT_BAD_SLOT = 4,
  PLAT_BAD_DESCRIPTOR = 5,
  PLAT_BAD_DIMM = 6,
  PLAT_BAD_SPD_BYTE = 7,
  PLAT_BAD_CONTROLLER = 8,
  PLAT_NO_RECORD = 10,
};

// ---- library and local identity ----------------------------------------------
int platInitLibrary();
uint32_t platGetErrno();
// The local system name: the "SystemName" of the block of the process "main"
// up to its last underscore ("rack_3" names system rack, slot 3; a value
// without an underscore is all name and slot 0). Waits until "main" has it.
const char* platGetLocalSystemName();
uint8_t platGetLocalSlot();
uint8_t platGetBaseBoardSlot();

// ---- records -------------------------------------------------------------------
// The complete record of a slot (32: the local slot), fetched once and kept;
// without wait the platform process must appear within 1000 ms. Null when no
// record could be had.
PlatInfo* platGetInfoForSlot(uint32_t slot, bool wait);
PlatInfo* platGetInfo();
PlatInfo* platGetInfoWait();

uint32_t platGetPlatType(const PlatInfo* info);
const char* platGetSystemName(const PlatInfo* info);
const uint8_t* platGetMacAddress(const PlatInfo* info);
uint32_t platGetIsStandAlone(const PlatInfo* info);
uint32_t platGetMaxSystemSlots(const PlatInfo* info);
uint8_t platGetBootFlags(const PlatInfo* info);
uint8_t platGetPLDRevision(const PlatInfo* info);
uint32_t platGetNumNps(const PlatInfo* info);
const uint8_t* platGetIPAddress(const PlatInfo* info);  // 4 bytes, most significant first
const uint8_t* platGetIPMask(const PlatInfo* info);
uint8_t platGetSlot(const PlatInfo* info);
uint8_t platGetSlice(const PlatInfo* info);
uint8_t platGetProcIndex(const PlatInfo* info);
uint32_t platGetSysMemSize(const PlatInfo* info);
int platGetMaxVswitches(const PlatInfo* info, uint32_t* count);

uint32_t platGetNumControllers(const PlatInfo* info, int descriptor);
uint32_t platGetNumDimms(const PlatInfo* info, int descriptor, int controller);
uint32_t platGetSpdData(const PlatInfo* info, int descriptor, int controller, int dimm, int byte);
uint8_t* platGetNitrox2SpdData(const PlatInfo* info, uint8_t* buffer, uint32_t length);

// Platform types 1, 3, 5, 6, 7, 10 and 12.
int platIsTolvane(const PlatInfo* info);

// ---- time base -------------------------------------------------------------------
uint64_t gettbr();
uint64_t timeFromStartupInMicroSecs();
uint64_t timeFromStartupInUsec();
uint64_t timeUsec();
uint32_t platGetCyclesPerUsec();
uint32_t platConvertToUsec(uint64_t ticks, uint32_t* nanos);

// ---- addresses and names -----------------------------------------------------------
// Slot in bits 23-16, slice in 15-8, processor in 7-0.
uint32_t platGetAddress(const PlatInfo* info);
int platMakeHuntName(const PlatInfo* info, const char* name, const uint32_t* address, char* buf, size_t size);

// ---- requests to the platform process ---------------------------------------------------
// Result codes.
enum : int {
  PLAT_REQ_OK = 0,
  PLAT_REQ_REFUSED = 1,
  PLAT_REQ_NO_PROCESS = 2,
  PLAT_REQ_NULL = 3,
  PLAT_REQ_NO_RECORD = 10,
  PLAT_REQ_CLOCK_REFUSED = 11,
};

int platGetHwConfigInfo(uint32_t slot, uint8_t* config);  // 276 bytes
int platPutHwConfigInfo(uint32_t slot, const uint8_t* config);
const char* platGetPartNumber(const uint8_t* config);
const char* platGetSerialNumber(const uint8_t* config);
const char* platGetHwRevisionNumber(const uint8_t* config);
char platGetHwRevision(const PlatInfo* info);
int platHasFeature(const PlatInfo* info, uint32_t feature);

PlatInfo* platGetStats(uint32_t slot);
uint32_t platGetNumTemp(const PlatInfo* info);
uint32_t platGetNumFans(const PlatInfo* info);
uint32_t platGetNumPower(const PlatInfo* info);
int8_t platGetStatsTemp(const PlatInfo* info, uint32_t sensor);
uint16_t platGetStatsTempSensorError(const PlatInfo* info);
uint16_t platGetStatsFanOper(const PlatInfo* info);
uint32_t platGetStatsIsFanSpeedHi(const PlatInfo* info);
uint8_t platGetStatsPowerAac(const PlatInfo* info);
uint8_t platGetStatsPowerAdc(const PlatInfo* info);
uint8_t platGetStatsPowerBac(const PlatInfo* info);
uint8_t platGetStatsPowerBdc(const PlatInfo* info);
uint8_t platGetStatsPowerOptAdc(const PlatInfo* info);
uint8_t platGetStatsPowerOptBdc(const PlatInfo* info);

int platSetHwClock(uint32_t slot, const uint8_t* broken_down_time);  // 36 bytes
int platNvram(uint8_t* data, uint32_t* length, uint32_t area, uint32_t offset, uint32_t direction);
int platReadUserSalt(uint8_t* data, uint32_t* length);
int platStoreUserSalt(uint8_t* data, uint32_t* length);
int platSoftwareWatchdog(uint32_t slot, uint8_t* state);  // 8 bytes
int platToggleSwtchBnA(uint32_t selector);
int platGetCPULoad(uint32_t slot, uint32_t* load);
// 0 when not found in time; a negative time-out waits without a limit.
ose::PROCESS hunt_platProc(uint32_t slot, int timeout_ms);
int platReset(const uint32_t* address);
int platShutdown(const uint32_t* address);
int platGetSslSessionParams(ose::PROCESS pid, uint32_t* first, uint32_t* second);
int platGetPidName(ose::PROCESS pid, uint32_t size, char* buffer);
// The card's system name and slot from its record; 0 while there is none.
int dize_get_system_name(char* name, uint32_t size, uint32_t* slot);
