// The probe process kinds.
#include "shcrm/probe_types.h"

const ShcProbeKind kShcProbeKinds[] = {{0, "", nullptr, 0, 0, "", "", "", ""}};
const uint32_t kShcProbeKindCount = 0;
const ShcProbeKind* shcProbeKindOfType(uint32_t) { return nullptr; }
const ShcProbeKind* shcProbeKindOfDeath(ose::SIGSELECT) { return nullptr; }
