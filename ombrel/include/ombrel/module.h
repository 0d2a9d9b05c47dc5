/*
 * Hands out the ombrel module image by const reference, so callers cannot modify it through that.
 */
#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& ombrel_image();
