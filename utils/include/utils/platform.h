// The card's identity as the platform gives it.
#pragma once

// The local system name: the "SystemName" of the block of the process "main"
// up to its last underscore ("rack_3" names system rack, slot 3; a value
// without an underscore is all name). Null when "main" or its SystemName is
// not there; the caller tries again later.
const char* platGetLocalSystemName();
