// The service-group message (kind 1000) that carries a group image to the
// results process (3090) and to the probe processes (3089), big-endian:
// +0 number, +4 kind, +8 action, +12 the image (156 + 92 * n bytes), then
// 108 unused zero bytes: 276 + 92 * n bytes in all.
#pragma once

#include <cstdint>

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

// One message (action create, numbered no) of the group's own real services
// and those of every later addition, oldest first: what a receiver that must
// be given the group as it stands now takes; null without memory.
ose::SIGNAL* shcWholeGroupMessage(const ShcRawGroupEntry& group, ose::SIGSELECT no);
