#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& hestrung_image();
