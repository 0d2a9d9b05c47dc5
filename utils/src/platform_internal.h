// What the platform client's files share.
#pragma once

#include <cstdint>

#include "utils/platform.h"

// A record holds its filled marker and its three completion words.
bool plat_record_complete(const PlatInfo* info);
void plat_set_errno(uint32_t code);
