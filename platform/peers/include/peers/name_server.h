// The name server "ose_ns": processes publish service names and subscribe to
// paths; subscribers are told of every name added or removed under their path,
// also of names published before they subscribed and of names whose process
// died. Its state lives in its process: killing it loses every registration
// and subscription, as a real server restart does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/kernel.h"

namespace peers {

namespace ns {
constexpr ose::SIGSELECT kAdd = 0x7B70, kAddReply = 0x7B71;  // +4 name -> +4 status, +8 name
constexpr ose::SIGSELECT kRemove = 0x7B72, kRemoveReply = 0x7B73;
constexpr ose::SIGSELECT kSubscribe = 0x7B78, kSubscribeReply = 0x7B7A;  // +8 path -> +4 id, +12 path
constexpr ose::SIGSELECT kAdded = 0x7B7B, kRemoved = 0x7B7C;
constexpr ose::SIGSELECT kCancel = 0x7B7F, kCancelReply = 0x7B80;  // +4 id -> +4 id

constexpr size_t kName = 4;  // add and remove requests
constexpr size_t kStatus = 4, kReplyName = 8;
constexpr size_t kPath = 8;  // subscribe request
constexpr size_t kId = 4, kReplyPath = 12;
// Indications: offsets of the two strings within the string area.
constexpr size_t kNameOffset = 8, kPathOffset = 12, kStrings = 16;

// Add and remove statuses.
constexpr uint32_t kOk = 0;
constexpr uint32_t kMalformed = 1;     // no NUL-terminated, non-empty name inside the signal
constexpr uint32_t kHeldByOther = 2;   // another process has published the name
}  // namespace ns

struct NameServer {
  static constexpr char kProcessName[] = "ose_ns";
  // Spawns a server with empty state and returns its process.
  static ose::PROCESS start(ose::Kernel& kernel, ose::OSPRIORITY priority = 16);
};

}  // namespace peers
