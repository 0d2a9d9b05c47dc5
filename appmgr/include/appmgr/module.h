/*
 * Declares one accessor that hands out a LoadModuleImage by const reference, so callers have no
 * null case to test.
 */
#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& appmgr_image();
