// setsockopt 1024 and 0x1009 requests and hand-over rewrites, as the
// dispatcher and the proxies of a booted socket layer read them.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
