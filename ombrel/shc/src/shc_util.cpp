#include "shc/shc_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "utils/oshelp.h"

void shc_delay(int ms) { ose::delay(ms > 0 ? static_cast<ose::OSTIME>(ms) : 0); }

uint32_t shcGetEpochTime() { return ose::calendar_seconds(); }

const char* shc_CfgOperationToName(uint32_t op) {
  static const char* const names[] = {"CREATE-OPER", "MODIFY-OPER", "DELETE-OPER", "ADD-RS-OPER", "DEL-RS-OPER"};
  return op >= 1 && op <= 5 ? names[op - 1] : "Unknown-operation";
}

const char* shc_util_GetProbeTypeName(uint32_t type) {
  static const char* const names[] = {"<empty-0>", "<empty-1>", "<empty-2>", "ICMP",     "TCP",      "HTTP",
                                      "FTP",       "LIST",      "DNS-UDP",   "DNS-TCP",  "RADIUS",   "RAW-UDP",
                                      "RAW-TCP",   "RTSP",      "SCRIPT",    "POP3",     "SMTP",     "IMAP4",
                                      "ECHO-TCP",  "ECHO-UDP",  "LDAP"};
  return type >= 1 && type <= 20 ? names[type] : "<unknown>";
}

void shcCalculateDebugProcessName(ose::PROCESS pid, char* buffer, int length) {
  if (!buffer || length <= 0) return;
  if (!pid) pid = ose::current_process();
  char name[80];
  get_proc_name(pid, name, sizeof name);
  char id[12];
  snprintf(id, sizeof id, "(%08x)", pid);
  const size_t room = static_cast<size_t>(length) - 1;
  if (strlen(name) + strlen(id) <= room) {
    snprintf(buffer, static_cast<size_t>(length), "%s%s", name, id);
  } else {
    snprintf(buffer, static_cast<size_t>(length), "%s", name);
  }
}

int shcGetServiceGroupFromName() {
  char name[80];
  get_proc_name(0, name, sizeof name);
  const char* dot = strchr(name, '.');
  return dot ? atoi(dot + 1) : 0;
}

uint32_t shcSubscriber() {
  ose::PROCESS me = ose::current_process();
  if (char* v = ose::get_env(me, "DIZE_SUBSCRIBER")) {
    free_env(v);
    return ose::get_envp(me, "DIZE_SUBSCRIBER");
  }
  return ose::get_envp(ose::get_bid(me), "DIZE_SUBSCRIBER");
}

void shcProcessEnvInit(ose::PROCESS pid, const char* tag) {
  char* v = ose::get_env(ose::get_bid(ose::current_process()), "DIZE_SUBSCRIBER");
  if (!v) return;
  ose::set_env(pid, "DIZE_SUBSCRIBER", v);
  free_env(v);
  (void)tag;  // printed only under the function's own switch, which is off
}

void shcErrorStop(uint32_t user_called, uint32_t ecode, uint32_t extra) {
  ShcEnv* e = shc_env();
  if (!e || !e->errorStop) return;
  char name[60];
  shcCalculateDebugProcessName(0, name, sizeof name);
  shc_print("shcErrorStop: '%s' held, user %u, error 0x%08x, extra 0x%08x\n", name, user_called, ecode, extra);
  while (e->errorStop) shc_delay(1000);
}

namespace {
enum class Found { None, Usable, Unusable };
Found script_file(const char* path) {
  struct stat st;
  if (ose::efs_stat(path, &st) != 0) return Found::None;
  return S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) ? Found::Usable : Found::Unusable;
}
}  // namespace

int shcFindScriptFile(const char* name, char* prefix) {
  if (!name || !prefix || !*name) return 0;
  static const char* const prefixes[] = {"", "/ftl0/usr/home/", "/ftl0/"};
  for (const char* p : prefixes) {
    char path[80];
    if (snprintf(path, sizeof path, "%s%s", p, name) >= static_cast<int>(sizeof path)) continue;
    // A name that is there but no readable file ends the search.
    switch (script_file(path)) {
      case Found::Usable: strcpy(prefix, p); return 1;
      case Found::Unusable: return 0;
      case Found::None: break;
    }
  }
  return 0;
}

ose::SIGNAL* shcCopySig(ose::SIGNAL* sig, uint32_t size) {
  if (!sig) return nullptr;
  const uint32_t have = ose::sigsize(&sig);
  size = std::min(size, have);
  ose::SIGNAL* copy = nullptr;
  for (int attempt = 0; !copy && attempt <= 10; ++attempt) {
    if (attempt) shc_delay(50);
    copy = SHC_SIGALLOC(have, ose::sig_no(sig));
  }
  if (!copy) ose::kill_proc(ose::current_process());
  memcpy(ose::bytes(copy), ose::bytes(sig), size);
  return copy;
}
