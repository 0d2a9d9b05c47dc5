// Event records of the management agent (facility 0x29).
#pragma once

#include "loadmod/events.h"

extern const EventRecord embmgtevt_outofheap_in_receive;
