#include "utils/dbgprintf.h"

// Until the ring buffer is reached, text is dropped.
extern "C" {
int dbgprintf(const char*, ...) { return -1; }
int dbgwrite(const char*, uint32_t) { return -1; }
int dbgprintf_enable(int) { return 0; }
int DBGPRINTF(int, const char*, ...) { return 0; }
int DBGPRINTF_NO_TEST(const char*, ...) { return -1; }
int DBGPRINTF_TEST_PRI(int) { return 0; }
void DBGPRINTF_SET_PRI(ose::PROCESS, int) {}
int DBGPRINTF_GET_PRI(ose::PROCESS) { return 0; }
}
