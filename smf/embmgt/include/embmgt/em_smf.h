// What the agent takes from the management-signal library, in the short
// forms the agent's code uses.
#pragma once

#include <cstdint>

#include "embmgt/embmgt_events.h"
#include "embmgt/smf_codec.h"
#include "embmgt/smf_signal.h"
#include "embmgt/smf_signal_buffer.h"

namespace smfh {
// These are byte offsets for smf_get32, smf_put32 and smf_put8, not values. kVersion is where a
// signal holds its version, while kVersion6 is what goes there. kPayload equals the header size,
// so the first payload byte directly follows the header.
constexpr uint32_t kNo = smf::kSigNo, kVersion = smf::kVersion, kSubRealm = smf::kSubRealm, kReqId = smf::kRequestId,
                   kMgmtApp = smf::kMgmtApp, kTableId = smf::kTableId, kTableVersion = smf::kTableVersion,
                   kError = smf::kError, kFlags = smf::kFlags, kReserved = smf::kReserved,
                   kPayloadLength = smf::kPayloadLength, kPayload = smf::kHeaderSize;
// Follows the signal library's current version, so a change of kVersionCurrent changes what is
// written and compared through this name.
constexpr uint32_t kVersion6 = smf::kVersionCurrent;
// Masks for the 16-bit word that smf_flags reads and smf_set_flags writes.
constexpr uint16_t kObserver = smf::FLAG_OBSERVER, kOption = smf::FLAG_REG_OPTION, kNoAnswer = smf::FLAG_NO_ANSWER,
                   kPushWanted = smf::FLAG_PUSH_WANTED, kReplayed = smf::FLAG_REPLAYED;
// Signal numbers, constant expressions so that they can serve as case labels.
constexpr ose::SIGSELECT kGet = smf::SIG_GET, kNext = smf::SIG_NEXT, kCreate = smf::SIG_CREATE,
                         kModify = smf::SIG_MODIFY, kDelete = smf::SIG_DELETE, kResponse = smf::SIG_RESPONSE,
                         kExternalize = smf::SIG_EXTERNALIZE, kUpgrade = smf::SIG_UPGRADE,
                         kDowngrade = smf::SIG_DOWNGRADE, kRegister = smf::SIG_REGISTER,
                         kDeregister = smf::SIG_DEREGISTER, kRegResp = smf::SIG_REGISTER_RSP,
                         kReplayDone = smf::SIG_REPLAY_RSP, kPushMessage = smf::SIG_PUSH_MESSAGE,
                         kResolveResp = smf::SIG_RESOLVE;
}  // namespace smfh

inline uint32_t smf_get32(const smf_Signal_t* s, uint32_t off) { return smf::get32(s, off); }
inline void smf_put32(smf_Signal_t* s, uint32_t off, uint32_t v) { smf::put32(s, off, v); }
// Stores a single byte, so the neighbouring bytes of a wider field keep their contents; off must
// lie inside the signal.
inline void smf_put8(smf_Signal_t* s, uint32_t off, uint8_t v) { smf::bytes(s)[off] = v; }
inline uint16_t smf_flags(const smf_Signal_t* s) { return smf::flags(s); }
inline void smf_set_flags(smf_Signal_t* s, uint16_t v) { smf::set_flags(s, v); }
// Converts without a range check: 37 from a signal's error field stays 37.
constexpr smf_err smf_code(uint32_t e) { return static_cast<smf_err>(e); }
