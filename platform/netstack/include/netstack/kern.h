// The stack's kernel side: its processes and their descriptors, the callout
// wheel that the host's clock drives, sleep and wakeup on one sleep queue,
// and select's collision-free wait.
#pragma once

#include <cstdint>

namespace netstack {

class Stack;
struct socket;

// Tunables of this system.
constexpr int hz = 10;
constexpr int tick_bsd = 100;  // milliseconds per tick
constexpr int maxproc = 228;
constexpr int maxfiles = 4560;
constexpr int maxfilesperproc = 1140;
constexpr int NCALLOUT_BUCKETS = 16;
constexpr int NDFILE = 20;  // built-in descriptor slots

// Errors, as the BSD calls give them. Named without their E, so that the C
// library's errno macros (other values) can never stand in for them.
namespace err {
enum : int {
  PERM = 1, INTR = 4, BADF = 9, NOMEM = 12, FAULT = 14, INVAL = 22, MFILE = 24, NFILE = 23,
  PIPE = 32, WOULDBLOCK = 35, AGAIN = 35, INPROGRESS = 36, ALREADY = 37, NOTSOCK = 38,
  DESTADDRREQ = 39, MSGSIZE = 40, PROTOTYPE = 41, NOPROTOOPT = 42, PROTONOSUPPORT = 43,
  SOCKTNOSUPPORT = 44, OPNOTSUPP = 45, PFNOSUPPORT = 46, AFNOSUPPORT = 47, ADDRINUSE = 48,
  ADDRNOTAVAIL = 49, NETDOWN = 50, NETUNREACH = 51, CONNABORTED = 53, CONNRESET = 54,
  NOBUFS = 55, ISCONN = 56, NOTCONN = 57, SHUTDOWN = 58, TIMEDOUT = 60, CONNREFUSED = 61,
  HOSTUNREACH = 65,
  RESTART = -1, JUSTRETURN = -2,
};
}  // namespace err

// ---- callouts -------------------------------------------------------------------------
struct callout {
  callout* c_next;  // in its wheel bucket
  uint32_t c_time;  // due soft tick
  void (*c_func)(void*);
  void* c_arg;
  int c_flags;  // CALLOUT_PENDING, CALLOUT_ACTIVE
};
constexpr int CALLOUT_PENDING = 0x2, CALLOUT_ACTIVE = 0x4;

// ---- processes ------------------------------------------------------------------------
constexpr int RLIM_NLIMITS = 10;
constexpr int RLIMIT_RSS = 5, RLIMIT_MEMLOCK = 6, RLIMIT_NPROC = 7, RLIMIT_NOFILE = 8;
constexpr int32_t RLIM_INFINITY = 0x7FFFFFFF;
struct rlimit {
  int32_t rlim_cur, rlim_max;
};
struct plimit {
  rlimit pl_rlimit[RLIM_NLIMITS];
  int p_refcnt;
};
struct ucred {
  uint32_t cr_uid;  // the proxy's process id: every socket carries its creator
  int cr_ngroups;
  uint32_t cr_groups[16];
  int cr_ref;
};
struct pcred {
  ucred* pc_ucred;
  uint32_t p_ruid, p_svuid;
  int p_refcnt;
};
struct session {
  int s_count;
  struct proc* s_leader;
};
struct pgrp {
  pgrp* pg_hnext;  // in its hash bucket
  struct proc* pg_members;
  session* pg_session;
  int pg_id;
};

struct file;
struct filedesc {
  file** fd_ofiles;
  uint8_t* fd_ofileflags;
  int fd_nfiles;     // slots in fd_ofiles
  int fd_lastfile;   // highest slot in use, -1 none
  int fd_freefile;   // lowest slot that may be free
  uint16_t fd_cmask;
  int fd_refcnt;
  file* fd_dfiles[NDFILE];  // the built-in slots
  uint8_t fd_dfileflags[NDFILE];
};

// p_flag
constexpr int P_INMEM = 0x00004, P_SYSTEM = 0x00200, P_TIMEOUT = 0x00400, P_SINTR = 0x00080,
              P_WEXIT = 0x02000;
// p_stat
constexpr int SSLEEP = 3, SRUN = 2;

struct proc {
  proc* p_list;       // all processes
  proc* p_pglist;     // in its process group
  proc* p_slpnext;    // on the sleep queue
  const void* p_wchan;
  const char* p_wmesg;
  callout p_sleepto;  // a sleep's time-out
  int p_flag;
  int p_stat;
  int p_nice;
  int p_priority;
  char p_comm[17];
  pcred* p_cred;
  filedesc* p_fd;
  plimit* p_limit;
  pgrp* p_pgrp;
  // The port's: the proxy's process, the application's process and the
  // UNIX signals sent to it and not yet acknowledged, and those raised again
  // meanwhile.
  uint32_t p_ospid;
  uint32_t p_apppid;
  uint32_t p_sigsent;
  uint32_t p_sigheld;
  class Kern* p_kern;  // the stack it sleeps in (for its time-out)
};

// ---- descriptors ----------------------------------------------------------------------
constexpr int DTYPE_SOCKET = 2;
// f_flag
constexpr int FREAD = 0x0001, FWRITE = 0x0002, FNONBLOCK = 0x0004, FASYNC = 0x0040;
struct file {
  file* f_list;  // all files of the stack
  int f_flag;
  int f_type;
  int f_count;    // references
  int f_msgcount;
  socket* f_data;
};

class Kern {
 public:
  explicit Kern(Stack& st) : st_(st) {}
  void init();  // run queues, process tables, sleep queue, callouts
  // Frees the files still open (the stack's end; their sockets are gone).
  void teardown();

  // ---- clock
  // Advances the soft tick count by n and runs what is due in the new tick's
  // bucket (at splhigh, released around each handler).
  void softclock(int n);
  uint32_t ticks = 0;  // soft ticks since start
  // Schedules c at now + max(ticks, 1); resets a pending c.
  void callout_reset(callout* c, int ticks, void (*fn)(void*), void* arg);
  // Unschedules c; non-zero when it was pending.
  int callout_stop(callout* c);
  static bool callout_pending(const callout* c) { return c->c_flags & CALLOUT_PENDING; }
  // Interval in ticks: milliseconds (microseconds truncated) / tick_bsd,
  // rounded up; > 2147 s gives 0x7FFFFFFF, negative gives 1, non-zero 0 gives 1.
  static int tvtohz(int64_t sec, int64_t usec);

  // ---- sleep and wakeup
  // Sleeps the current process on chan; timo in ticks, 0 none. Returns 0
  // woken, EWOULDBLOCK timed out, EINTR when its application died (at once
  // when it had died before). Without a current process it returns
  // EWOULDBLOCK at once. The caller's level is given up while it sleeps.
  int tsleep(const void* chan, int pri, const char* wmesg, int timo);
  void wakeup(const void* chan);
  void wakeup_one(const void* chan);

  // ---- select
  // Every select in progress waits on selwait; each selwakeup wakes them all
  // and they look again.
  void selwakeup();
  int selwait = 0;

  // ---- processes
  // Enters p as a running process of the stack (process 0 of a proxy):
  // in-memory and system flags, command "swapper", credentials with uid,
  // descriptor table and limits from the caller's blocks; see proc0.
  void procInsert(proc* p);
  // Takes p off the sleep queue, its process group and the process list,
  // and gives back a descriptor table grown past its built-in slots.
  void procRemove(proc* p);
  proc* allproc = nullptr;
  pgrp* pgrphash[1] = {nullptr};

  // ---- descriptors
  // A new file with one reference in the lowest free slot of p's table.
  int falloc(proc* p, file** out, int* fd);
  // The open file behind fd, or null.
  file* getfile(proc* p, int fd);
  // Drops one reference; the last closes the socket. Returns its error.
  int fdrop(file* fp, proc* p);
  // Closes slot fd of p's table.
  int fdclose(proc* p, int fd);
  // The lowest free slot of p's table at or above want, the table grown as
  // far as the process's limit allows (EMFILE beyond it); the slot is left
  // empty for the caller to fill.
  int fdallocFrom(proc* p, int want, int* result);
  int nfiles = 0;  // files open in the whole stack
  file* filehead = nullptr;

 private:
  void sleepqRemove(proc* p);
  void wake(proc* p);
  static void endtsleep(void* arg);
  int fdalloc(proc* p, int* result);
  Stack& st_;
  callout* wheel_[NCALLOUT_BUCKETS] = {};
  proc* sleepq_ = nullptr;
};

}  // namespace netstack
