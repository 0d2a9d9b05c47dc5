// The service-group message (kind 1000) that carries a group image to the
// results process (3090) and to the probe processes (3089), big-endian:
// +0 number, +4 kind, +8 action, +12 the image (156 + 92 * n bytes), then
// 108 unused zero bytes: 276 + 92 * n bytes in all.
#pragma once

#include <cstdint>
#include <functional>

#include "ose/ose.h"
#include "shcrm/service_group_config.h"

namespace shcmsg {
constexpr uint32_t kKindAt = 4, kActionAt = 8, kImageAt = 12;
constexpr uint32_t kGroupKind = 1000;
constexpr uint32_t kUnused = 108;
constexpr uint32_t kGroupBase = kImageAt + shcgrp::kHeader + kUnused;  // 276
static_assert(kGroupBase == 276);
constexpr uint32_t groupSize(uint32_t services) { return kGroupBase + shcgrp::kService * services; }
// Real services a received group message of `size` bytes can hold, so a
// reader checks the image's count against it before reading the services.
constexpr uint32_t groupRoom(uint32_t size) { return size < kGroupBase ? 0 : (size - kGroupBase) / shcgrp::kService; }
}  // namespace shcmsg

// The most real services one group message can carry: the largest buffer of
// the calling process's pool bounds it.
uint32_t shcGroupMessageRoom();
// The group of `header` with `n` real services of 92 bytes at `services`,
// numbered no: one message of `action` with as many of them as a buffer
// holds, the rest in additions (action 4) of as many each, every message
// handed to `send` in order. False when a message could not be had (the
// ones handed over stay sent).
using ShcSendGroupMessage = std::function<void(ose::SIGNAL*)>;
bool shcGroupMessages(const uint8_t* header, const uint8_t* services, uint32_t n, uint32_t action, ose::SIGSELECT no,
                      const ShcSendGroupMessage& send);
// The group as it stands now, as a create: its own real services and those
// of every later addition, oldest first, in as many messages as they need.
bool shcWholeGroupMessages(const ShcRawGroupEntry& group, ose::SIGSELECT no, const ShcSendGroupMessage& send);
