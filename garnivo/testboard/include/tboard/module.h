#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& tboard_image();
