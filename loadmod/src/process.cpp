// Application processes: start, argument blocks, supervision on death.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

namespace {

void set_num(ose::PROCESS id, const char* name, u32 v) { ose::set_envp(id, name, v); }

void copy_env(ose::PROCESS from, ose::PROCESS to, const char* var) {
  if (char* v = ose::get_env(from, var)) {
    ose::set_env(to, var, v);
    dize_freeenv(v);
  }
}

}  // namespace

void set_sr(ose::PROCESS id, u8 subscriber, u8 realm) {
  set_num(id, "DIZE_SUBSCRIBER", subscriber);
  set_num(id, "SUBSCRIBER", subscriber);
  set_num(id, "DIZE_REALM", realm);
  set_num(id, "REALM", realm);
}

void make_size_list(const u32* sizes, u32* out) {
  u32 n = 0;
  while (sizes && sizes[n]) ++n;
  if (n > 8) {
    genevent(&amcpevt_too_many_bufsizes, n);
    n = 8;
  }
  out[0] = n;
  for (u32 i = 0; i < n; ++i) out[i + 1] = sizes[i] + 8;
}

// ---- OSEBlock ---------------------------------------------------------------------------

OSEBlock::OSEBlock(POC* poc, DizeHeap* heap, const SRContext& sr) {
  ModuleContext* ctx = dize_ctx();
  char name[96];
  snprintf(name, sizeof name, "%s.blk:%d.%d", poc->name, sr.subscriber, sr.realm);
  bid = ose::create_block(name);
  if (!bid) return;
  set_num(bid, "DIZE_PID", ctx->dize_pid);
  set_sr(bid, sr.subscriber, sr.realm);
  ose::PROCESS mgmt_bid = ose::get_bid(ose::current_process());
  copy_env(mgmt_bid, bid, "ROOT");
  copy_env(mgmt_bid, bid, "VERSION");
  ose::create_error_handler(bid, dize_block_error_handler, 4096);

  const PocDef* rec = poc->record;
  u32 size = rec->stack_size + poc->pool_size;
  if (rec->process_type == ose::OS_INT_PROC) size += poc->heap_size;
  char rname[128];
  snprintf(rname, sizeof rname, "%s.%s@0x%x", "pool", poc->name, bid);
  region = new MMSRegion(rname, size, poc->cached_region);
  if (!region || !region->address) {
    genevent(&amcpevt_cant_allocate_region, poc->name);
    MMSRegion::free(region);
    region = nullptr;
    return;
  }
  u32 sizes[9];
  make_size_list(rec->buffer_sizes, sizes);
  if (sizes[0]) {
    // An interrupt class allocates from its pool: the heap's share is pool too.
    u32 pool = poc->pool_size + (rec->process_type == ose::OS_INT_PROC ? poc->heap_size : 0);
    region->pool_id = ose::create_pool(bid, static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(region->address)),
                                       pool, sizes, ctx->stacksize_tab);
  }
  set_num(bid, "H", static_cast<u32>(reinterpret_cast<uintptr_t>(heap)));
}

OSEBlock::~OSEBlock() {
  MMSRegion* r = region;
  region = nullptr;
  if (bid) ose::kill_proc(bid);
  MMSRegion::free(r);
}

// ---- DIZE_Process -------------------------------------------------------------------------

DIZE_Process::DIZE_Process(POC* c, bool restart_, bool fatal_, const SRContext& sr_, u32 ref, u32 len,
                           const char* args)
    : poc(c), restart(restart_), fatal(fatal_), sr(sr_), reference(ref), arg_length(len) {
  if (len) {
    arg_copy = static_cast<char*>(sys::malloc(len));
    if (arg_copy) memcpy(arg_copy, args, len);
    for (u32 i = 0; i < len; ++i) arg_count += args[i] == '\0';
  }
  // The name cannot change: subscriber, realm, arguments and slot are fixed.
  name_room = poc->makename(nullptr, 0, sr.subscriber, sr.realm, len, args) + 1;
  size_t bytes = sizeof(DizeArgs) + (arg_count + 5) * sizeof(char*) + len + name_room;
  args_block = static_cast<DizeArgs*>(sys::malloc(bytes));
  if (!args_block || (len && !arg_copy)) {
    genevent(&amcpevt_no_memory, poc->name);
    state = DP_FAILED;
    return;
  }
  heap_init();
}

void DIZE_Process::heap_init() {
  // Interrupt processes never wait for a heap lock: they allocate from their pool.
  if (poc->record->process_type != ose::OS_INT_PROC) {
    heap = new (std::nothrow) DizeHeap;
    return;
  }
  heap = nullptr;
  auto* pool = new (std::nothrow) DizePool;
  client = pool ? new (std::nothrow) MemoryClient(pool) : nullptr;
  if (client) pool->register_client();
  else delete pool;
}

void DIZE_Process::create_process(int restart_indication) {
  ModuleContext* ctx = dize_ctx();
  if (!block) {
    block = new OSEBlock(poc, heap, sr);
    if (!block->bid) {
      delete block;
      block = nullptr;
    }
  }
  if (!client && heap) {
    client = new (std::nothrow) MemoryClient(heap);
    if (client) heap->register_client();
  }
  if (!block) {
    state = DP_FAILED;
    return;
  }
  // argv and strings, then the name, inside the argument block.
  auto** argv = reinterpret_cast<char**>(args_block + 1);
  char* strings = reinterpret_cast<char*>(argv + arg_count + 5);
  if (arg_length) memcpy(strings, arg_copy, arg_length);
  char* p = strings;
  for (u32 i = 0; i < arg_count; ++i) {
    argv[4 + i] = p;
    p += strlen(p) + 1;
  }
  argv[4 + arg_count] = nullptr;
  char* name = strings + arg_length;
  poc->makename(name, name_room, sr.subscriber, sr.realm, arg_length, arg_copy);
  args_block->entry = poc->record->entry;
  args_block->redirection[0] = {2, 0};
  args_block->redirection[1] = {0x1802, ctx->dize_pid};
  args_block->argc = static_cast<int>(arg_count + 4);
  args_block->argv = argv;
  argv[0] = name;
  argv[1] = reinterpret_cast<char*>(static_cast<uintptr_t>(restart_indication ? 1 : 0));
  argv[2] = reinterpret_cast<char*>(static_cast<uintptr_t>(sr.subscriber));
  argv[3] = reinterpret_cast<char*>(static_cast<uintptr_t>(sr.realm));

  const PocDef* rec = poc->record;
  pid = ose::create_process(static_cast<ose::PROCESS_TYPE>(rec->process_type), name, dize_process_wrapper,
                            rec->stack_size, rec->priority, rec->time_slice, block->bid, args_block->redirection,
                            rec->vector, 0);
  set_sr(pid, sr.subscriber, sr.realm);
  set_num(pid, "DIZE_ARGS", static_cast<u32>(reinterpret_cast<uintptr_t>(args_block)));
  set_num(pid, "A", static_cast<u32>(reinterpret_cast<uintptr_t>(client)));

  if (!dize_watch(pid, 0xFC, this)) {
    genevent(&amcpevt_cant_attach, poc->name);
    delete block;
    block = nullptr;
    pid = 0;
    state = DP_FAILED;
    return;
  }
  ctx->dizeProcessList[pid] = this;
  state = DP_CREATED;
  genevent(&amcpevt_process_created, rec->process_type, poc->name,
           static_cast<u32>(reinterpret_cast<uintptr_t>(rec->entry)), rec->stack_size, rec->priority,
           rec->time_slice, block->bid, rec->vector, pid);
}

void DIZE_Process::start() {
  if (block) ose::start(block->bid);
  state = DP_RUNNING;
}

void DIZE_Process::stop() {
  if (block) ose::stop(block->bid);
  state = DP_CREATED;
}

void DIZE_Process::kill_proc(bool no_restart) {
  if (!pid) return;
  if (no_restart) restart = 0;
  ose::kill_proc(pid);
}

void DIZE_Process::release_resources() {
  // The client's blocks go with it; the heap goes with its last client.
  if (client) dize_release_client(client);
  else if (heap) heap->shutdown();
  client = nullptr;
  heap = nullptr;
  delete block;
  block = nullptr;
}

int DIZE_Process::handle_attach() {
  ModuleContext* ctx = dize_ctx();
  if (fatal) {
    // The keep-alive process ends the module. Without a buffer for the
    // request this process ends it: the keep-alive process's end takes the
    // module, this process too, with it.
    if (ose::SIGNAL* s = nalloc(16, 0x1811)) {
      ose::send(&s, ctx->dizivi_pid);
      ose::stop(ose::current_process());
    } else {
      ose::kill_proc(ctx->dizivi_pid);
    }
    return 0;
  }
  state = DP_NEW;
  ctx->dizeProcessList.erase(pid);
  dize_unwatch(pid, 0xFC, this);
  pid = 0;
  release_resources();
  if (restart) {
    heap_init();
    create_process(1);
    if (state != DP_FAILED) start();
    return 1;
  }
  poc->remove_process(this);
  delete this;
  return 0;
}

void DIZE_Process::take_over() {
  ModuleContext* ctx = dize_ctx();
  // An instance that died while no management process watched it is dealt
  // with now, before any request can be answered with its old id.
  if (!dize_alive(pid)) {
    handle_attach();
    return;
  }
  args_block->redirection[1].pid = ctx->dize_pid;
  ose::set_redirection(pid, args_block->redirection);
  if (block) set_num(block->bid, "DIZE_PID", ctx->dize_pid);
}

DIZE_Process::~DIZE_Process() {
  ModuleContext* ctx = dize_ctx();
  if (pid && ctx) {
    ctx->dizeProcessList.erase(pid);
    dize_unwatch(pid, 0xFC, this);
  }
  if (dize_alive(pid)) {
    ose::PROCESS p = pid;
    pid = 0;
    ose::kill_proc(p);
  }
  release_resources();
  sys::free(arg_copy);
  sys::free(args_block);
}

// ---- POC ---------------------------------------------------------------------------------------

DIZE_Process* POC::add_process(bool restart, bool no_start, bool as_restart, bool force_new, bool fatal,
                               u8 subscriber, u8 realm, u32 reference, int arg_length, const char* args) {
  SRContext sr{subscriber, realm};
  auto it = instances.find(sr);
  if (it != instances.end() && !force_new) return it->second;
  auto* p = new (std::nothrow) DIZE_Process(this, restart, fatal, sr, reference, static_cast<u32>(arg_length), args);
  if (!p) return nullptr;
  if (p->state == DP_FAILED) {
    delete p;
    return nullptr;
  }
  instances[sr] = p;
  p->create_process(as_restart);
  if (!no_start && p->state != DP_FAILED) p->start();
  return p;
}

void POC::remove_process(DIZE_Process* p) {
  // Only the pair's current instance: an older one replaced by a forced new
  // start must not take the newer one's entry with it.
  auto it = instances.find(p->sr);
  if (it != instances.end() && it->second == p) instances.erase(it);
}

ose::PROCESS dize_start_process(const char* class_name, char* name_out, u32 name_size, bool restart,
                                bool no_start, bool as_restart, bool force_new, bool fatal, u8 subscriber,
                                u8 realm, u32 reference, u32* reference_out, u32 arg_length, const char* args) {
  POC* poc = dize_name_to_poc(class_name);
  if (!poc || !poc->record) {
    genevent(&amcpevt_cannot_start_proc, class_name);
    return 0;
  }
  DIZE_Process* p = poc->add_process(restart, no_start, as_restart, force_new, fatal, subscriber, realm, reference,
                                     static_cast<int>(arg_length), args);
  if (p && p->state == DP_FAILED) {
    poc->remove_process(p);
    delete p;
    p = nullptr;
  }
  if (!p) {
    genevent(&amcpevt_cannot_start_proc, class_name);
    return 0;
  }
  if (reference_out) *reference_out = reference;
  if (name_out && name_size) poc->makename(name_out, name_size, subscriber, realm, arg_length, args);
  return p->pid;
}

void dize_process_wrapper() {
  auto* a = reinterpret_cast<DizeArgs*>(
      static_cast<uintptr_t>(ose::get_envp(ose::current_process(), "DIZE_ARGS")));
  if (!a) {
    genevent(&amcpevt_missing_arglist);
    ose::error(1);
    return;
  }
  a->entry(a->argc, a->argv);
  ose::stop(ose::current_process());
}

void dize_handle_attach(DIZE_Process* p) { p->handle_attach(); }

void dize_take_over_instances() {
  ModuleContext* ctx = dize_ctx();
  // A restart or an end changes the list: walk a copy.
  std::vector<DIZE_Process*> instances;
  instances.reserve(ctx->dizeProcessList.size());
  for (auto& [pid, p] : ctx->dizeProcessList) instances.push_back(p);
  for (DIZE_Process* p : instances) p->take_over();
}

bool dize_alive(ose::PROCESS pid) {
  ose::PROCESS_TYPE t = ose::get_ptype(pid);
  return pid && t != ose::OS_ZOOMBIE && t != ose::OS_ILLEGAL;
}

void dize_kill_process(ose::SIGNAL** sig) {
  ModuleContext* ctx = dize_ctx();
  u32 status = 1;
  ose::PROCESS target = ose::addressee(sig);
  auto it = ctx->dizeProcessList.find(target);
  if (target && it != ctx->dizeProcessList.end()) {
    it->second->kill_proc(true);
    status = 0;
  }
  ose::wire::put32(*sig, 8, status);
  dize_send_response(sig);
}

void dize_handle_heap_status_sig(ose::SIGNAL** sig) {
  ose::PROCESS bid = ose::get_bid(ose::addressee(sig));
  u32 status = 1;
  if (bid && ose::get_envp(bid, "H")) {
    ose::wire::put32(*sig, 16, bid);
    status = 0;
  }
  ose::wire::put32(*sig, 8, status);
  dize_send_response(sig);
}
