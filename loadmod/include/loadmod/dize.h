// The load-module runtime: configuration block, process classes, the keep-alive
// and management processes, application processes and their supervision.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loadmod/events.h"
#include "loadmod/memory.h"
#include "ose/ose.h"
#include "utils/modstate.h"

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using i32 = int32_t;

// ---- process classes -------------------------------------------------------------

using PocEntry = int (*)(int argc, char** argv);

// One constant record per process class in the module's data.
struct PocDef {
  const char* name;
  const char* version;
  u32 process_type;
  PocEntry entry;
  u32 stack_size;
  u8 priority;
  u32 time_slice;
  u32 heap_size;  // top bit is not part of the size
  const u32* buffer_sizes;  // zero-terminated, or null
  u32 pool_size;  // top bit masked off
  u16 vector;
  const char* name_format;  // null: "%p:%s.%r"
};

// The class records of a module by the link address its configuration block
// gives them (the block's text is not relocated; see lmoffset).
struct PocRegistryEntry {
  const char* entry;
  u32 link_address;
  const PocDef* def;
};

struct VextRegistryEntry;
struct ManagementTables;

struct ModuleDef {
  const char* identity;
  const PocRegistryEntry* registry;
  u32 registry_count;
  const PocDef* anchor;  // the relocation anchor's record
  const VextRegistryEntry* vext_registry = nullptr;  // the schema documents it carries
  u32 vext_count = 0;
  const ManagementTables* tables = nullptr;  // the event-filter tables (loadmod/tables.h); null: none
};

struct SRContext {
  u8 subscriber;
  u8 realm;
  bool operator<(const SRContext& o) const {
    return subscriber != o.subscriber ? subscriber < o.subscriber : realm < o.realm;
  }
  bool operator==(const SRContext& o) const = default;
};

struct DIZE_Process;
struct FilterProfileMap;
// The event filters and their tables belong to a library above the agent's:
// it gives each the release that goes with it when it makes it.
struct FilterProfileMapDeleter {
  void (*release)(FilterProfileMap*) = nullptr;
  void operator()(FilterProfileMap* m) const {
    if (release) release(m);
  }
};
struct FilterTables;
struct FilterTablesDeleter {
  void (*release)(FilterTables*) = nullptr;
  void operator()(FilterTables* t) const {
    if (release) release(t);
  }
};

struct POC {
  const PocDef* record = nullptr;
  std::map<SRContext, DIZE_Process*> instances;
  u32 heap_size = 0;
  u32 pool_size = 0;
  u8 cached_region = 0;
  char* name = nullptr;

  explicit POC(const char* lmpoc_key);
  ~POC();
  POC(const POC&) = delete;
  POC& operator=(const POC&) = delete;
  void scale_resources();
  DIZE_Process* add_process(bool restart, bool no_start, bool as_restart, bool force_new, bool fatal,
                            u8 subscriber, u8 realm, u32 reference, int arg_length, const char* args);
  void remove_process(DIZE_Process* p);
  // The name's full length; out (when given) gets as much as fits.
  u32 makename(char* out, u32 out_size, u8 subscriber, u8 realm, u32 length, const char* args) const;
};

struct OSEBlock {
  MMSRegion* region = nullptr;
  ose::PROCESS bid = 0;
  OSEBlock(POC* poc, DizeHeap* heap, const SRContext& sr);
  ~OSEBlock();
  OSEBlock(const OSEBlock&) = delete;
  OSEBlock& operator=(const OSEBlock&) = delete;
};

enum DizeProcessState : u32 { DP_NEW = 0, DP_CREATED = 1, DP_RUNNING = 2, DP_FAILED = 3 };

// The argument block an instance finds through DIZE_ARGS (an in-memory record).
struct DizeArgs {
  PocEntry entry;
  ose::OS_REDIR_ENTRY redirection[2];
  int argc;
  char** argv;
};

struct DIZE_Process {
  POC* poc;
  u32 state = DP_NEW;
  ose::PROCESS pid = 0;
  OSEBlock* block = nullptr;
  DizeArgs* args_block = nullptr;
  u8 restart;
  u8 fatal;
  SRContext sr;
  DizeHeap* heap = nullptr;
  u32 reference;
  u32 arg_count = 0;
  u32 arg_length;
  char* arg_copy = nullptr;
  MemoryClient* client = nullptr;
  u32 name_room = 0;  // bytes for the process name at the argument block's end

  DIZE_Process(POC* poc, bool restart, bool fatal, const SRContext& sr, u32 reference, u32 arg_length,
               const char* args);
  ~DIZE_Process();
  DIZE_Process(const DIZE_Process&) = delete;
  DIZE_Process& operator=(const DIZE_Process&) = delete;
  void heap_init();
  void create_process(int restart_indication);
  void start();
  void stop();
  void kill_proc(bool no_restart);
  int handle_attach();
  void take_over();

 private:
  void release_resources();
};

// A load module as the operating system loads it.
struct LoadModuleImage {
  const char* identity;
  const uint8_t* block;
  u32 size;
  int (*main)(int argc, char** argv);
};

extern const u32 __lmpoc_buffer_sizes[];
extern const PocDef __dize_relocation_anchor__pocdef__;
int dize_relocation_anchor(int argc, char** argv);
// Entry of classes whose processes only take and drop signals for now.
int dize_placeholder_main(int argc, char** argv);

// ---- module-wide state --------------------------------------------------------------

struct CStrLess {
  bool operator()(const char* a, const char* b) const;
};

// A process the management process watches: what its notice carries at +16
// and the current management process's attach.
struct DizeWatch {
  const void* what;  // a pointer, or a number (a descriptor) in its place
  ose::OSATTREF attach;
};

// One per load module, reached from any of its processes (dize_ctx()).
struct ModuleContext {
  const ModuleDef* def = nullptr;

  ose::PROCESS dizivi_pid = 0;
  char dize_name[16] = {};
  ose::PROCESS dize_pid = 0;
  ose::PROCESS main_bid = 0;
  u8 dize_coldstart = 1;
  u32 dispatcher = 0;
  u32 ezns = 0;
  u32 dize_address = 0;
  ose::PROCESS dize_logmgr_pid = 0;
  ose::PROCESS dize_evtmgr_pid = 0;
  u8 filter_tables_replayed = 0;
  u8 events_registered = 0;
  u8 default_filters_created = 0;
  u8 dize_disable_format_pacing = 0;

  std::map<const char*, POC*, CStrLess> pocmap;
  std::vector<POC*> all_pocs;  // owned, including those no name maps to any more
  u32 stacksize_tab[9] = {};
  i32 lmoffset = 0;
  std::map<ose::PROCESS, DIZE_Process*> dizeProcessList;
  // What the management process watches, by {process, notice number}.
  std::multimap<std::pair<ose::PROCESS, ose::SIGSELECT>, DizeWatch> watches;

  u32 zorl_pool_info_bios_handle = 0;
  ModuleEvents events;  // the early-event queue and the event credit
  std::unique_ptr<FilterProfileMap, FilterProfileMapDeleter> master_profile_list;  // the event filters
  std::unique_ptr<FilterTables, FilterTablesDeleter> filter_tables;  // and the agent serving their tables
  ModuleMemory mem;
  UtilsState utils;  // platform and configuration caches
  // Module-wide state of the libraries built on this one, each under a tag of
  // its own (the address of a constant in that library).
  std::map<const void*, std::shared_ptr<void>> libraries;

  ModuleContext();  // fills in the utilities' hooks (utils/modstate.h)
  ~ModuleContext();
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;
};

// The calling process's module; null outside a load module.
ModuleContext* dize_ctx();

// ---- configuration ----------------------------------------------------------------------

extern "C" {
char* dize_getenv(const char* name);  // freed with ose::free_buf
}
void dize_freeenv(char* value);
u32 getlong(char** p);
u32 get_elfaddr(const char* key);
u32 get_loadaddr(const char* key);
void parse_lmdef(const char* key);
POC* dize_name_to_poc(const char* name);
const PocDef* dize_pocdef_at(u32 address);
void generate_build_info_event();
const char* strip_rcs(char* s);

namespace sys {
char* strsep(char** s, const char* delims);
}

// ---- keep-alive and management ---------------------------------------------------------

// The body of a module's keep-alive process.
int dize_keepalive_main(int argc, char** argv, const ModuleDef* def);
void dize_main();
void dize_send_response(ose::SIGNAL** sig);
void dize_handle_version_sig(ose::SIGNAL** sig);
u32 am_registerDefaultHandlers(u32 dispatcher);
u8 am_handle_signal(ose::SIGNAL** sig);
u8 am_handle_signal_d(ose::SIGNAL* sig, u32 user);
// Attaches a 20-byte notice numbered `no` carrying `what` at +16 to pid and
// keeps it on the module's watch list; false when no buffer could be had.
bool dize_watch(ose::PROCESS pid, ose::SIGSELECT no, const void* what);
// The notice came: pid is no longer watched for it. With cancel the watch is
// given up before that and its attach taken back.
void dize_unwatch(ose::PROCESS pid, ose::SIGSELECT no, const void* what, bool cancel = false);
// The start-up step of a new management process: the attaches of the one
// before died with it, so it attaches again for everything on the watch list.
void dize_take_over();
ose::OSADDRESS dize_block_error_handler(ose::OSBOOLEAN user_called, ose::OSERRCODE code, ose::OSERRCODE extra);

// ---- application processes ------------------------------------------------------------------

ose::PROCESS dize_start_process(const char* class_name, char* name_out, u32 name_size, bool restart,
                                bool no_start, bool as_restart, bool force_new, bool fatal, u8 subscriber,
                                u8 realm, u32 reference, u32* reference_out, u32 arg_length, const char* args);
void dize_process_wrapper();
void set_sr(ose::PROCESS id, u8 subscriber, u8 realm);
void make_size_list(const u32* sizes, u32* out);
void dize_handle_attach(DIZE_Process* p);
// Part of dize_take_over: every instance sends its 0x1802 to the new
// management process and names it in its block's DIZE_PID; one that died
// meanwhile is restarted, forgotten or ends the module at once.
void dize_take_over_instances();
// The process lives (it may be stopped).
bool dize_alive(ose::PROCESS pid);
void dize_kill_process(ose::SIGNAL** sig);
void dize_handle_heap_status_sig(ose::SIGNAL** sig);

// ---- signal allocation with reserve ----------------------------------------------------------

ose::SIGNAL* nalloc(u32 size, u32 signal);
void nalloc_reserve(u32 value);
void nalloc_failed(void* request);

// ---- process names and hunts ----------------------------------------------------------------

// Both return the name's full length and write as much of it as fits into out.
u32 am_vmake_procname(char* out, u32 out_size, const char* format, const char* name, u8 subscriber, u8 realm,
                       int instance, int count, const char* const* args);
u32 am_make_procname(char* out, u32 out_size, const char* format, const char* name, u8 subscriber, u8 realm,
                      int instance, int count = 0, ...);
int dize_make_hunt_name(char* out, u32 size, const char* name, u32 slot);
void dize_hunt(const char* name, u32 signal);
void dize_hunt_vext(const char* name);
u32 dize_slot();  // the card's slot, from dize_address

// ---- the framework's events -----------------------------------------------------------------

extern const EventRecord amcpevt_test, amcpevt_errhnd, amcpevt_too_many_bufsizes, amcpevt_lmdef,
    amcpevt_lm_format_error, amcpevt_poc_not_found, amcpevt_stack_sizes_not_found, amcpevt_no_lmdef,
    amcpevt_block_errhnd, amcpevt_cannot_start_proc, amcpevt_dize_started, amcpevt_missing_arglist,
    amcpevt_cannot_create_pool, amcpevt_no_memory, amcpevt_cant_attach, amcpevt_process_created,
    amcpevt_cant_allocate_region, amcpevt_vext_available, amcpevt_dispatch_failure, amcpevt_ezns_failure,
    amcpevt_cant_subscribe, amcpevt_heap_error, amcpevt_heap_error1, amcpevt_heap_free_error,
    amcpevt_build_info, amcpevt_debug_x, amcpevt_early_events_dropped, amcpevt_filter_name_too_long,
    amcpevt_events_lost;
