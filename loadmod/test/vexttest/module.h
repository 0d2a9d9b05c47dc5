/*
 * Gives callers read access to the vexttest module image through a const reference.
 */
#pragma once

#include "loadmod/dize.h"

const LoadModuleImage& vexttest_image();
