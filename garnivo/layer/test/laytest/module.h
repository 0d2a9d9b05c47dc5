/*
 * Gives access to the load image of the test module.
 */
#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& laytest_image();
