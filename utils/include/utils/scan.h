// The module's own scanf engine.
//
// _vsInFmt reads through three caller-supplied functions, so any character
// source can be scanned. Conversions: d i o u x p s c [set] n %; h stores 16
// bits, l and L are accepted and ignored. Floating-point conversions (and any
// other conversion character, X included) skip white space and assign nothing,
// without using an argument.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace sys {

// The next character (0..255) without taking it, or -1 at the end.
using PeekFunc = int(void* src);
// The next character, taken, or -1 at the end.
using GetFunc = int(void* src);
// Gives back the character taken last.
using UngetFunc = void(void* src, int c);

// Number of conversions assigned; a mismatch stops the scan and reports the
// assignments so far. -1 only when a string or character conversion meets the
// end of the input before the first assignment.
int _vsInFmt(PeekFunc* peek, GetFunc* get, UngetFunc* unget, void* src, const char* fmt,
             va_list args);

int sscanf(const char* str, const char* fmt, ...);

// Fills table[c] with 1 for every member of the set that starts at fmt (just
// after the "["); returns the position after the closing "]", or the format's
// end when the set is not closed.
const char* compute_scanset(unsigned char table[256], const char* fmt);

// Source of sscanf: a NUL-terminated string and the index of the next character.
struct StringSource {
  uint32_t index;
  const char* buffer;
};
int peekch(void* src);
int getch(void* src);
// Stops the process when c is not the character just taken.
void ungetch(void* src, int c);

}  // namespace sys
