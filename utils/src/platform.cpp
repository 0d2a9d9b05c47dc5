#include "utils/platform.h"

#include <cstring>

#include "loadmod/dize.h"
#include "utils/strutil.h"

const char* platGetLocalSystemName() {
  // Every process of a kernel works out the same name, and one kernel runs
  // on one host thread.
  thread_local char name[64];
  ose::PROCESS main_pid = 0;
  if (!ose::hunt("main", 0, &main_pid, nullptr)) return nullptr;
  char* value = ose::get_env(ose::get_bid(main_pid), "SystemName");
  if (!value) return nullptr;
  if (char* underscore = std::strrchr(value, '_')) *underscore = '\0';
  sys::strlcpy(name, value, sizeof name);
  dize_freeenv(value);
  return name;
}
