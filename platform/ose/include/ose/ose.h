// The operating-system calls as the system's processes see them on the board.
//
// Every call acts for the calling process (the fiber that runs now) of the
// kernel that runs on this host thread. Signal buffers are raw byte buffers:
// the first 32-bit word is the signal number, stored big-endian like every
// other field of a signal (see ose/wire.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ose {

using SIGSELECT = uint32_t;
using PROCESS = uint32_t;  // process, block and pool ids share one number space
using OSBUFSIZE = uint32_t;
using OSPRIORITY = uint8_t;  // 0 is the highest, 31 the lowest
using OSTIME = uint32_t;     // milliseconds
using OSTICK = uint32_t;
using OSADDRESS = uint32_t;  // an address or number in a 32-bit word
using OSATTREF = uint32_t;
using OSERRCODE = uint32_t;
using OSBOOLEAN = uint8_t;
using OSUSER = uint32_t;
using OSVECTOR = uint16_t;
using OSSEMVAL = int32_t;

static_assert(sizeof(void*) == 4, "the system is built for a 32-bit target");

// Opaque signal buffer; its bytes start at the SIGNAL* itself.
struct SIGNAL;

inline uint8_t* bytes(SIGNAL* s) { return reinterpret_cast<uint8_t*>(s); }
inline const uint8_t* bytes(const SIGNAL* s) { return reinterpret_cast<const uint8_t*>(s); }

// Process types, and the states get_ptype reports for ids that no longer run.
enum PROCESS_TYPE : uint32_t {
  OS_PRI_PROC = 0,
  OS_BG_PROC = 0x40,
  OS_INT_PROC = 0x80,
  OS_TI_PROC = 0x100,
  OS_PHANTOM = 0x200,
  OS_BLOCK = 0x400,
  OS_ZOOMBIE = 0x800,
  OS_ILLEGAL = 0x1000,
};

// Process status bits of get_pcb.
enum : uint32_t {
  OS_READY = 0x1,
  OS_RUNNING = 0x2,
  OS_RECEIVE = 0x4,
  OS_DELAY = 0x8,
  OS_SEMAPHORE = 0x10,
  OS_STOPPED = 0x20,
  OS_KILLED = 0x40,
};

constexpr SIGSELECT OS_ATTACH_SIG = 0xFC;  // default signal of attach()
constexpr OSTIME OS_NO_TMO = 0xFFFFFFFF;

// Well-known ids: the host driver process, and the "main" block and process
// whose environment holds SystemName, ROOT and VERSION.
constexpr PROCESS OS_DRIVER_PID = 0x10001;
constexpr PROCESS OS_MAIN_BID = 0x10008;
constexpr PROCESS OS_MAIN_PID = 0x10009;

// Redirection table: entry 0 is {number of entries including itself, 0}, then
// {signal number, process to send it to}.
struct OS_REDIR_ENTRY {
  SIGSELECT sig;
  PROCESS pid;
};

using OSENTRYPOINT = void();
using OSERRH = OSADDRESS(OSBOOLEAN user_called, OSERRCODE ecode, OSERRCODE extra);

// Error codes the kernel raises itself.
enum : OSERRCODE {
  OSE_EBAD_SIGNAL = 0x80000010,    // free or send of something that is not a live buffer
  OSE_ENOT_OWNER = 0x80000011,     // a live buffer the caller does not hold: another's,
                                   // queued, or held by the kernel (time-out, hunt, attach)
  OSE_ENO_BUFFER = 0x80000020,     // the pool has no room left
  OSE_ETOO_LARGE = 0x80000021,     // larger than the pool's largest buffer size
  OSE_EBAD_PROCESS = 0x80000030,   // an id that names no process
  OSE_EASSERTION = 0x80000040,     // assertion failed
  OSE_EBAD_PARAMETER = 0x80000050,
};

// ---- Signals --------------------------------------------------------------
// Every call on a buffer checks that the calling process holds it: a buffer
// once sent, queued or handed to the kernel (a time-out, hunt, attach or
// watch) is refused with OSE_ENOT_OWNER until it comes back. restore takes
// over a buffer that another process holds, never one in a queue or the
// kernel's.
// The buffer comes from the calling process's block pool (the system pool when
// the block has none), with `no` in its first word; its other bytes are not
// cleared (they hold a non-zero pattern, 0xA5 each). It never
// returns without a buffer: an exhausted pool is an error of the process.
SIGNAL* alloc(OSBUFSIZE size, SIGSELECT no);
void free_buf(SIGNAL** sig);
void send(SIGNAL** sig, PROCESS to);
void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to);
PROCESS sender(SIGNAL* const* sig);
PROCESS addressee(SIGNAL* const* sig);  // the original addressee, also after redirection
OSBUFSIZE sigsize(SIGNAL* const* sig);
// Changes the size within the buffer's size class; 0 when it does not fit.
OSBOOLEAN set_sigsize(SIGNAL** sig, OSBUFSIZE newsize);
void restore(SIGNAL* sig);  // the calling process becomes the owner
SIGSELECT sig_no(const SIGNAL* sig);
void set_sig_no(SIGNAL* sig, SIGSELECT no);

// Selections: {count, numbers...}; count 0 selects every signal, a negative
// count every signal except the listed ones. INT32_MIN is no count (receive
// refuses it with OSE_EBAD_PARAMETER) and selects nothing.
constexpr SIGSELECT kBadSelCount = 0x80000000u;
inline bool sel_match(const SIGSELECT* sel, SIGSELECT no) {
  if (!sel || sel[0] == 0) return true;
  if (sel[0] == kBadSelCount) return false;
  bool except = static_cast<int32_t>(sel[0]) < 0;
  uint32_t n = except ? 0u - sel[0] : sel[0];
  bool listed = false;
  for (uint32_t i = 1; i <= n; ++i) listed |= sel[i] == no;
  return except ? !listed : listed;
}
SIGNAL* receive(const SIGSELECT* sel);
SIGNAL* receive_w_tmo(OSTIME ms, const SIGSELECT* sel);  // 0 polls; null on expiry
SIGNAL* receive_from(OSTIME ms, const SIGSELECT* sel, PROCESS from);

struct SigInfo {
  SIGSELECT number;
  PROCESS owner;
  PROCESS sender;
  PROCESS addressee;
  OSBUFSIZE size;
  OSBUFSIZE size_in_pool;
  PROCESS pool;
};
// 0 when sig is a live buffer (info filled), else non-zero.
int get_sig_info(const SIGNAL* sig, SigInfo* info);
OSBOOLEAN pool_valid(PROCESS pool);
// The description of the pool that pid (a process or a block) allocates from:
// its buffer sizes, count-first and ascending (at most 31 listed), and the room
// left, where a buffer takes its size class plus `overhead` bytes. 0 when pid
// names neither.
struct PoolInfo {
  PROCESS pool;
  uint32_t sizes[32];
  OSADDRESS room;
  OSADDRESS overhead;
};
OSBOOLEAN get_pool_info(PROCESS pid, PoolInfo* info);
// One step of a walk over the pool that pid (a process or a block) allocates
// from, every buffer in use or free in address order. With sig null: the first
// buffer in *next, result 5. Else: 1 a buffer in good order, 2 one whose end
// mark is overwritten (info filled for both; a free buffer has no owner and
// the pool in its addressee), 3 one whose administration block is, with *next
// the following buffer (null at the end); 4 sig lies inside a buffer, 5
// outside the pool.
int get_pool_sig_info(PROCESS pid, const SIGNAL* sig, SigInfo* info, SIGNAL** next);
// Copies n bytes of pid's memory when they lie inside a signal buffer in use:
// the only memory the kernel can vouch for. 0 when they do not.
OSBOOLEAN read_memory(PROCESS pid, const void* from, void* to, OSADDRESS n);

// ---- Processes and blocks ---------------------------------------------------
PROCESS create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT* entry,
                       OSADDRESS stack_size, OSPRIORITY priority, OSTIME timeslice,
                       PROCESS block, const OS_REDIR_ENTRY* redir, OSVECTOR vector,
                       OSUSER user);
PROCESS create_block(const char* name);
// A pool for block `bid`: buffer sizes and stack sizes are count-first lists.
PROCESS create_pool(PROCESS bid, OSADDRESS base, OSADDRESS size, const uint32_t* sig_sizes,
                    const uint32_t* stack_sizes);
void start(PROCESS pid_or_bid);
void stop(PROCESS pid_or_bid);
// Killing another process (or a block) ends it before kill_proc returns: its
// stack unwinds, its destructors run. A kill takes effect only where the
// victim blocks: in receive, delay, wait_sem or stopping itself, or at once
// when it is switched back in there. A process killed while inside any other
// call (send, signal_sem, set_pri, start, kill_proc, create_process, ...)
// returns from that call and dies at its next blocking call; until then it
// keeps the processor. Killing oneself or one's own block does not return.
//
// While its process is being killed a destructor may free, send, signal
// semaphores, start, stop or kill others: nothing blocks, so receive gives a
// queued signal or null at once (free_buf of that null is no error), delay
// returns at once and wait_sem returns without the semaphore when it would
// wait. An error in a destructor then is reported and the failed call returns
// without effect; a failure that cannot return (an alloc without a buffer, an
// assertion) ends the process at that point, its other destructors unrun. A
// process that catches the kill and goes on is ended, and reported, at its
// next blocking call. A destructor that kills a block already being killed
// (its own, or one whose clean-up is killing its block) returns at once: the
// kill under way ends that block.
void kill_proc(PROCESS pid_or_bid);
PROCESS current_process();
PROCESS get_bid(PROCESS pid);
PROCESS_TYPE get_ptype(PROCESS pid);
OSPRIORITY get_pri(PROCESS pid);
// Setting one's own priority, even to the same value, lets ready processes of
// equal priority run first.
OSPRIORITY set_pri(OSPRIORITY newpri);
OSPRIORITY set_pri_for(PROCESS pid, OSPRIORITY newpri);

// Process-control record; a buffer that the caller frees with free_buf.
struct PCB {
  PROCESS pid;
  PROCESS bid;
  PROCESS_TYPE type;
  uint32_t status;
  OSPRIORITY priority;
  OSADDRESS stack_size;
  OSUSER user;
  const char* name;       // inside the buffer
  const char* registers;  // "R0=...PC=...MSR=..." inside the buffer
};
PCB* get_pcb(PROCESS pid);

// ---- Hunt and attach ----------------------------------------------------------
// Synchronous when hunt_sig is null: true with *pid set when a process of that
// name exists now. With a signal, the signal comes back from the found process
// at once or when a process of that name is created.
OSBOOLEAN hunt(const char* name, OSUSER user, PROCESS* pid, SIGNAL** hunt_sig);
// Processes that share a name are found in the order they were created: the
// first one of that name created after `after` (0: the first of all).
OSBOOLEAN hunt_after(const char* name, PROCESS after, PROCESS* pid);
// The signal (OS_ATTACH_SIG when sig is null) comes back from pid when it dies,
// at once when it is already dead.
OSATTREF attach(SIGNAL** sig, PROCESS pid);
void detach(OSATTREF* ref);
// Replaces the redirection table of a live process (null: none); 0 when pid
// names no live process.
OSBOOLEAN set_redirection(PROCESS pid, const OS_REDIR_ENTRY* redir);

// ---- Environment ----------------------------------------------------------------
// A buffer holding a copy of the value, freed by the caller with free_buf; null
// when the variable is not set. A block of a load module that lacks a variable
// shows the line of that name of the module's configuration text.
char* get_env(PROCESS pid_or_bid, const char* name);
OSBOOLEAN set_env(PROCESS pid_or_bid, const char* name, const char* value);
// Numeric and pointer values; 0 when not set.
OSADDRESS get_envp(PROCESS pid_or_bid, const char* name);
OSBOOLEAN set_envp(PROCESS pid_or_bid, const char* name, OSADDRESS value);
// A count that changes whenever the environment of a process or of its block is
// written (for a block: of the block), so a caller can cache what it read.
uint32_t env_version(PROCESS pid_or_bid);

// ---- Time ----------------------------------------------------------------------
OSTICK get_ticks();
OSTICK system_tick();  // microseconds per tick
OSTICK get_systime(OSTICK* micros);  // ticks, and microseconds within the tick
uint64_t get_milliseconds();
uint64_t get_microseconds();
void delay(OSTIME ms);
uint32_t calendar_seconds();  // seconds since 1970 for time stamps
uint32_t calendar_micros();
// Time-out server: sends *sig to the caller after ms; cancel returns the signal
// (null when it was already sent).
OSADDRESS request_tmo(OSTIME ms, SIGNAL** sig);
SIGNAL* cancel_tmo(OSADDRESS* ref);
// Real-time-clock alarm: sends *sig to the caller at the calendar second `when`.
OSADDRESS rtc_alarm(uint32_t when, SIGNAL** sig);
SIGNAL* cancel_rtc_alarm(OSADDRESS* ref);

// ---- Semaphores ------------------------------------------------------------------
struct SEMAPHORE;
SEMAPHORE* create_sem(OSSEMVAL initial);
void kill_sem(SEMAPHORE* sem);
void wait_sem(SEMAPHORE* sem);
void signal_sem(SEMAPHORE* sem);
OSSEMVAL get_sem(SEMAPHORE* sem);

// ---- Errors ------------------------------------------------------------------------
// Installs a handler for a process or a block; returns the previous one.
OSERRH* create_error_handler(PROCESS pid_or_bid, OSERRH* handler, OSADDRESS stack_size);
// The process's handler is asked first, then its block's; when neither handles
// the error, the process is killed and the error reported.
void error(OSERRCODE code);
void error2(OSERRCODE code, OSERRCODE extra);
[[noreturn]] void assertion_failed(const char* expr, const char* file, int line);

// ---- Host file descriptors -----------------------------------------------------------
// When fd becomes ready for `events` (poll bits), *sig is sent to the calling
// process once. Cancel returns the signal when it has not been sent.
OSADDRESS fd_watch(int fd, short events, SIGNAL** sig);
SIGNAL* cancel_fd_watch(OSADDRESS* ref);

// ---- Load modules ------------------------------------------------------------------
// The framework's module-wide state: one slot per load module, reached from the
// module of the calling process.
void* get_module_data();
// `release` is called with the data when the module ends or the kernel goes.
void set_module_data(void* data, void (*release)(void*) = nullptr);
const char* get_module_name(); // null outside a load module

// ---- BIOS services, shell, flash -------------------------------------------------
using BiosEntry = uint32_t(uintptr_t a0, uintptr_t a1, uintptr_t a2);
// 0 when no service of that name is installed.
uint32_t biosOpen(const char* name);
// 0 on success; non-zero when the handle names no service.
uint32_t biosCall(uint32_t handle, uintptr_t a0, uintptr_t a1 = 0, uintptr_t a2 = 0, uint32_t* result = nullptr);

using ShellHandler = int(int argc, char** argv);
int shell_add_cmd(const char* name, const char* usage, const char* description, ShellHandler* handler);
int shell_add_cmd_attrs(const char* name, const char* usage, const char* description,
                        ShellHandler* handler, uint32_t type, OSPRIORITY priority,
                        OSADDRESS stack_size);

// The flash volume: paths under a known volume name ("/ftl0") map to a host
// directory; other paths and paths that climb out of the volume fail.
bool efs_volume_exists(const char* volume);
int efs_open(const char* path, int flags, int mode = 0);  // host fd or -1
int efs_stat(const char* path, void* host_stat);          // 0 or -1

}  // namespace ose

#define OSE_ASSERT(expr) ((expr) ? (void)0 : ::ose::assertion_failed(#expr, __FILE__, __LINE__))
