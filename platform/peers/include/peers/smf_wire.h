// The management signals as the simulated broker and management applications
// see them: header offsets and the TLV entries of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace peers::smfw {

constexpr size_t kVersion = 4, kSubRealm = 8, kReqId = 12, kMgmtApp = 16, kAppReqId = 20, kTableId = 24,
                 kTableVersion = 28, kError = 32, kFlags = 36, kPayloadLength = 72, kPayload = 76;
constexpr uint32_t kVersion6 = 6;
constexpr uint16_t kObserver = 0x0001, kNoAnswer = 0x0008, kMoreFragments = 0x0200, kHeapBacked = 0x0400;
constexpr ose::SIGSELECT kGet = 0xA00, kNext = 0xA01, kCreate = 0xA02, kModify = 0xA03, kDelete = 0xA04,
                         kResponse = 0xA05, kDowngrade = 0xA08, kRegister = 0xA09, kDeregister = 0xA0A,
                         kRegResp = 0xA0B, kReplay = 0xA0E, kReplayDone = 0xA0F, kPurge = 0xA10,
                         kPushMessage = 0xA11, kResolveName = 0xA12, kResolveIndex = 0xA13, kResolveResp = 0xA14,
                         kContinuation = 0xA1C, kRowCount = 0xA1D, kRowCountResp = 0xA1E;
constexpr uint16_t kInteractive = 0x0010, kPushWanted = 0x0020, kReplayed = 0x0100;
constexpr uint32_t kRowCountTag = 25;
// A table's operations as its schema grants them (the property flags of its table class).
constexpr uint8_t kOpGet = 0x20, kOpNext = 0x10, kOpCreate = 0x08, kOpModify = 0x04, kOpRemove = 0x02;
constexpr uint32_t kTableNameTag = 1, kMessageTag = 2, kFieldErrorTag = 9, kQueryTag = 21, kFieldTag = 0x100;

struct Entry {
  uint32_t tag;
  std::vector<uint8_t> value;
};

std::vector<uint8_t> encode(const std::vector<Entry>& entries);
// The entries of a payload; false when one runs past its end.
bool decode(const uint8_t* p, size_t n, std::vector<Entry>* out);
// Every entry of `keys` whose tag is also in `row` has the same value there.
bool keys_match(const std::vector<Entry>& keys, const std::vector<Entry>& row);

// A whole management signal: header then payload; the payload length is set.
std::vector<uint8_t> make_signal(ose::SIGSELECT no, const std::vector<uint8_t>& payload);

}  // namespace peers::smfw
