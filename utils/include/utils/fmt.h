// The module's own printf engine.
//
// _vsOutFmt walks a format and hands the text, piece by piece, to an output
// function chosen by the caller, so the same engine writes into a bounded
// buffer, the debug ring or anywhere else without an intermediate buffer.
// Besides the usual conversions it knows %A: the argument is a pointer to a
// pointer to a socket address, printed in dotted form when the address family
// (its second byte) is 2, and as nothing otherwise.
//
// The printf family lives in namespace sys and never stands in for the C
// library's. It is deliberately not marked with the printf format attribute:
// the compiler would reject %A.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace sys {

// Receives one piece of output. A negative result stops the engine. After the
// whole format it is called once more with data == nullptr and len == 0.
using OutFunc = int(void* ctx, const char* data, std::size_t len);

// Number of characters produced (fill included), or -1 when the output
// function failed or the count no longer fits an int.
int _vsOutFmt(OutFunc* out, void* ctx, const char* fmt, va_list args);

// Context of snprintfOutFoo: where the next byte goes and the room left,
// the terminating NUL included.
struct SnprintfBuffer {
  char* pos;
  uint32_t room;
};

// Copies while more than one byte of room is left; terminates the text and
// fails when bytes did not fit. The end call terminates (fails for no room).
int snprintfOutFoo(void* ctx, const char* data, std::size_t len);

// -1, not the needed length, when the text does not fit in size - 1
// characters; the buffer then holds what fitted, NUL-terminated. -1 for size 0,
// which writes nothing.
int vsnprintf(char* buf, std::size_t size, const char* fmt, va_list args);
int snprintf(char* buf, std::size_t size, const char* fmt, ...);
// Unbounded: the caller guarantees the room.
int vsprintf(char* buf, const char* fmt, va_list args);
int sprintf(char* buf, const char* fmt, ...);

}  // namespace sys
