#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& garnivo_image();
