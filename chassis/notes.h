// The board's notes process "chassisNotes": serves the chassisNote table
// through its management agent, so that the console has rows to show.
#pragma once

#include "ose/kernel.h"

ose::PROCESS start_notes_process(ose::Kernel& k);
