// String helpers of the system's own code.
#pragma once

#include <cstddef>

namespace sys {

// Copies at most size - 1 characters and terminates when size > 0; returns
// strlen(src), so a result >= size means the copy was cut.
std::size_t strlcpy(char* dst, const char* src, std::size_t size);

// Appends to the string in dst (its length searched only within size) and
// terminates; returns that length plus strlen(src). When dst holds no
// terminator within size nothing is written and size + strlen(src) is returned.
std::size_t strlcat(char* dst, const char* src, std::size_t size);

// A copy in the caller's heap (sys::malloc); null when there is no memory
// (or no string).
char* strdup(const char* s);

// Formats into buf bounded by room and returns the room left (room minus the
// characters written); 0 when room is 0 (nothing written) or when the text did
// not fit (buf then holds it cut to room - 1 characters). Built for filling one
// buffer line by line:
//   room = snrprintf(buf + size - room, room, ...);
std::size_t snrprintf(char* buf, std::size_t room, const char* fmt, ...);

// Difference of the lower-cased first differing characters, 0 when equal.
int strcasecmp(const char* a, const char* b);
// The same over at most n characters; 0 for n == 0.
int strncasecmp(const char* a, const char* b, std::size_t n);

// The character a backslash followed by c stands for: 0 a b f n r t v and
// backslash map to their control characters, anything else to itself.
char getEscapedChar(char c);

// Replaces backslash sequences in place (the result is never longer); a
// trailing lone backslash is dropped. Returns 1, also for nullptr.
int translateEscapeSequences(char* s);

}  // namespace sys
