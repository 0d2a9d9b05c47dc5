// The keep-alive process and the module's management process.
#include <cstring>
#include <set>

#include "loadmod/dize.h"
#include "loadmod/hooks.h"
#include "loadmod/memory.h"
#include "ose/wire.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

using ose::wire::get32;
using ose::wire::put32;

namespace {

constexpr u32 SIG_ATTACH = 0xFC;
constexpr u32 SIG_NAME_MGMT = 0x1800;
constexpr u32 SIG_WRAPPED = 0x1802;
constexpr u32 SIG_START = 0x1804;
constexpr u32 SIG_START_RESTART = 0x1806;
constexpr u32 SIG_STOP_MODULE = 0x1811;
constexpr u32 SIG_KILL = 0x1880;
constexpr u32 SIG_HEAP_STATUS = 0x1882;
constexpr u32 SIG_VERSION = 0x1884;

// Replies write their fields into the request's buffer: a request too short
// for them grows within its buffer, or is dropped.
bool reply_fits(ose::SIGNAL** sig, u32 need) { return ose::sigsize(sig) >= need || ose::set_sigsize(sig, need); }

void release_ctx(void* p) { delete static_cast<ModuleContext*>(p); }

bool standalone() {
  char* v = dize_getenv("DIZE_STANDALONE");
  bool on = v && !strcmp(v, "1");
  dize_freeenv(v);
  return on;
}

// Creates, watches and starts the management process.
ose::PROCESS create_management_process(ModuleContext* ctx) {
  char* identity = dize_getenv("OSE_LM_IDENTITY");
  ose::OSPRIORITY prio = identity && !strcmp(identity, "sysServices") ? 17 : 20;
  dize_freeenv(identity);
  ose::PROCESS me = ose::current_process();
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, ctx->dize_name, dize_main, 8192, prio, 0,
                                         ose::get_bid(me), nullptr, 0, 0);
  ose::attach(nullptr, pid);
  ose::start(pid);
  return pid;
}

// A start request as the application manager sends it, checked against the
// signal's size so that no field is read past its end.
bool start_request_valid(ose::SIGNAL* sig) {
  u32 size = ose::sigsize(&sig);
  if (size < 68) return false;
  const char* cls = reinterpret_cast<const char*>(ose::bytes(sig) + 16);
  if (strnlen(cls, 36) == 36) return false;
  u32 len = get32(sig, 64);
  if (len > size - 68) return false;
  return len == 0 || ose::bytes(sig)[68 + len - 1] == '\0';
}

void handle_start(ose::SIGNAL** sig, bool restart) {
  ose::SIGNAL* s = *sig;
  u32 status = 1;
  if (start_request_valid(s)) {
    u32 flags = get32(s, 52);
    char cls[36];
    memcpy(cls, ose::bytes(s) + 16, sizeof cls);
    char name[44] = {};
    u32 ref = 0;
    ose::PROCESS pid = dize_start_process(
        cls, name, sizeof name, restart, flags & 0x08, flags & 0x20, flags & 0x40, flags & 0x100,
        ose::wire::get8(s, 56), ose::wire::get8(s, 57), get32(s, 60), &ref, get32(s, 64),
        reinterpret_cast<const char*>(ose::bytes(s) + 68));
    if (pid) {
      status = 0;
      put32(s, 16, pid);
      put32(s, 20, ref);
      ose::wire::putstr(s, 24, 44, name);
    }
  }
  put32(s, 8, status);
  dize_send_response(sig);
}

}  // namespace

ModuleContext* dize_ctx() { return static_cast<ModuleContext*>(ose::get_module_data()); }

ModuleContext::~ModuleContext() {
  // The module's memory goes as a whole: nothing is handed back one by one.
  mem.closing = true;
  std::set<DIZE_Process*> instances;
  for (auto& [pid, p] : dizeProcessList) instances.insert(p);
  for (POC* poc : all_pocs)
    for (auto& [sr, p] : poc->instances) instances.insert(p);
  for (DIZE_Process* p : instances) delete p;
  for (POC* poc : all_pocs) delete poc;
  // The agent and its tables before the name-service client and dispatcher they use.
  filter_tables.reset();
  master_profile_list.reset();
  // The module's own name-service client and dispatcher, made at cold start.
  if (ezns) ezns_Cleanup(ezns);
  if (dispatcher) dispatch_Cleanup(dispatcher);
}

void dize_send_response(ose::SIGNAL** sig) {
  ose::set_sig_no(*sig, ose::sig_no(*sig) + 1);
  ose::send(sig, ose::sender(sig));
}

void dize_handle_version_sig(ose::SIGNAL** sig) {
  put32(*sig, 8, 2);
  dize_send_response(sig);
}

u8 am_handle_signal(ose::SIGNAL** sig) {
  if (ose::sig_no(*sig) != 0x10E) return 0;
  dize_send_response(sig);
  return 1;
}

u8 am_handle_signal_d(ose::SIGNAL* sig, u32) { return am_handle_signal(&sig); }

u32 am_registerDefaultHandlers(u32 dispatcher) {
  static const dispatch_map_s rows[] = {{0x10E, am_handle_signal_d}};
  u32 reg = 0;
  dispatch_Register(dispatcher, rows, 1, &reg, 0);
  return reg;
}

int dize_keepalive_main(int, char**, const ModuleDef* def) {
  auto* ctx = new ModuleContext;
  ctx->def = def;
  ose::set_module_data(ctx, release_ctx);
  init_system_zorl_heap();
  ctx->dizivi_pid = ose::current_process();
  ose::PROCESS mgmt = 0;
  if (standalone()) {
    strcpy(ctx->dize_name, "dize");
    mgmt = create_management_process(ctx);
  }
  static const ose::SIGSELECT sel[] = {3, SIG_ATTACH, SIG_NAME_MGMT, SIG_STOP_MODULE};
  for (;;) {
    ose::SIGNAL* s = ose::receive(sel);
    switch (ose::sig_no(s)) {
      case SIG_NAME_MGMT: {
        // One management process owns the module-wide state: a further
        // request while it lives is answered and changes nothing.
        bool running = dize_alive(mgmt);
        if (!running) {
          char name[16] = {};
          if (ose::sigsize(&s) > 16) memcpy(name, ose::bytes(s) + 16, std::min<u32>(15, ose::sigsize(&s) - 16));
          memcpy(ctx->dize_name, name, sizeof name);
        }
        dize_send_response(&s);
        if (!running) mgmt = create_management_process(ctx);
        break;
      }
      case SIG_ATTACH:
        if (ose::sender(&s) == mgmt) mgmt = create_management_process(ctx);
        break;
      case SIG_STOP_MODULE:
        ose::free_buf(&s);
        ose::kill_proc(ose::current_process());
        break;
    }
    if (s) ose::free_buf(&s);
  }
}

void dize_main() {
  ModuleContext* ctx = dize_ctx();
  // First, so that the set-up's own allocations find this process's heap.
  ctx->dize_pid = ose::current_process();
  dize_events_mgmt_start();
  hooks::platform_init();
  hooks::add_static_commands();
  ose::PROCESS main_pid = 0;
  ctx->main_bid = ose::hunt("main", 0, &main_pid, nullptr) ? ose::get_bid(main_pid) : 0;
  dize_init_mms();
  dize_take_over();
  hooks::config_cache_init();
  ose::PROCESS my_bid = ose::get_bid(ctx->dize_pid);
  if (ctx->main_bid) {
    for (const char* var : {"ROOT", "VERSION"}) {
      if (char* v = ose::get_env(ctx->main_bid, var)) {
        ose::set_env(my_bid, var, v);
        dize_freeenv(v);
      }
    }
  }
  genevent(&amcpevt_dize_started, ctx->dize_coldstart ? "" : "re");
  generate_build_info_event();
  if (ctx->dize_coldstart) {
    if (u32 st = dispatch_Init(&ctx->dispatcher)) {
      genevent(&amcpevt_dispatch_failure, st);
      OSE_ASSERT(st == 0);
    }
    if (u32 st = hooks::name_service_init(&ctx->ezns, ctx->dispatcher)) {
      genevent(&amcpevt_ezns_failure, st);
      OSE_ASSERT(st == 0);
    }
    hooks::management_agent_init(ctx->dispatcher);
    ose::create_error_handler(my_bid, dize_block_error_handler, 4096);
    const ModuleDef* def = ctx->def;
    u32 anchor_addr = 0;
    for (u32 i = 0; def && i < def->registry_count; ++i)
      if (def->registry[i].def == def->anchor) anchor_addr = def->registry[i].link_address;
    ctx->lmoffset = static_cast<i32>(anchor_addr - get_elfaddr("LMPOC_dize_relocation_anchor"));
    ctx->dize_address = hooks::platform_address();
    hooks::subscribe_managers(ctx->ezns);
    parse_lmdef("LMDEF");
    ctx->dize_coldstart = 0;
  } else {
    hooks::management_agent_take_over();
  }
  if (standalone()) {
    for (auto& [name, poc] : ctx->pocmap)
      dize_start_process(name, nullptr, 0, true, false, false, false, false, 255, 0, 0, nullptr, 0, nullptr);
  }
  static const ose::SIGSELECT any[] = {0};
  for (;;) {
    ose::SIGNAL* s = ose::receive(any);
    u32 no = ose::sig_no(s);
    if (no == SIG_WRAPPED && ose::sigsize(&s) >= 16) {
      no = get32(s, 12);
      ose::set_sig_no(s, no);
    }
    switch (no) {
      case SIG_ATTACH: {
        // Trust the notice only for the instance that died under this id.
        auto it = ctx->dizeProcessList.find(ose::sender(&s));
        if (ose::sigsize(&s) >= 20 && it != ctx->dizeProcessList.end() && it->second == ose::wire::getptr(s, 16))
          dize_handle_attach(it->second);
        break;
      }
      case SIG_NAME_MGMT:
        dize_send_response(&s);
        break;
      case SIG_START:
      case SIG_START_RESTART:
        if (reply_fits(&s, 12)) handle_start(&s, no == SIG_START_RESTART);
        break;
      case SIG_KILL:
        if (reply_fits(&s, 12)) dize_kill_process(&s);
        break;
      case SIG_HEAP_STATUS:
        if (reply_fits(&s, 20)) dize_handle_heap_status_sig(&s);
        break;
      case SIG_VERSION:
        if (reply_fits(&s, 12)) dize_handle_version_sig(&s);
        break;
      default:
        if (!hooks::memory_signal(&s) && !hooks::event_signal(&s) && !hooks::management_signal(&s)) {
          u8 taken = 0;
          dispatch_DispatchSignal(ctx->dispatcher, s, &taken);
          if (taken) s = nullptr;
        }
        break;
    }
    if (s) ose::free_buf(&s);
  }
}

ose::OSADDRESS dize_block_error_handler(ose::OSBOOLEAN, ose::OSERRCODE code, ose::OSERRCODE extra) {
  ModuleContext* ctx = dize_ctx();
  ose::PROCESS me = ose::current_process();
  ose::set_envp(me, "POOL_CORRUPT_TEST", 0);
  if (hooks::pool_corrupt()) {
    ose::set_envp(me, "POOL_CORRUPT", 2);
    return 0;
  }
  ose::set_envp(me, "POOL_CORRUPT", 1);
  u32 flags = ose::get_envp(me, "STOP_ON_ERROR") | ose::get_envp(ose::get_bid(me), "STOP_ON_ERROR");
  if (ctx && ctx->main_bid) flags |= ose::get_envp(ctx->main_bid, "STOP_ON_ERROR");
  if ((code == 0x20 && (flags & 2)) || (code != 0x20 && (flags & 1))) {
    ose::OSTICK micros = 0;
    ose::OSTICK ticks = ose::get_systime(&micros);
    ose::set_envp(me, "STOP_ON_ERROR_TICKS", ticks);
    ose::set_envp(me, "STOP_ON_ERROR_MICRO", micros);
    ose::stop(me);
  }
  if ((code & 0x7FFFFFFF) == 0x820105) {
    u32 pages = ose::get_envp(me, "OSE_HEAP_EXT_PAGES");
    const auto* record = reinterpret_cast<const u32*>(static_cast<uintptr_t>(extra));
    if (pages && record && record[10] <= pages * 4096) {
      if (hooks::extend_os_heap(pages * 4096)) {
        ose::set_envp(me, "POOL_CORRUPT", 0);
        return 1;
      }
    }
  }
  return 0;
}
