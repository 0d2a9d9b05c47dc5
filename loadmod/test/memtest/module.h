#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& memtest_image();
