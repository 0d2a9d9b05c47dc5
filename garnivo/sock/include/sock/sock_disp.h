// The socket service's front door in the socket-layer process: one proxy
// process per application, made on the application's first request in the
// layer's block and supervised from then on; every request of the
// application goes to its proxy, shown as sent by the application, so the
// proxy answers it directly. An unexpected proxy death ends the socket
// layer, an orderly exit (0x171C) only forgets the proxy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "ose/ose.h"
#include "sock/sock_handover.h"
#include "utils/sysalloc.h"

namespace sock {

// The service's own signals: supervision of a proxy (and of the socket
// layer by each proxy), the resume of a sleeping stack call, the proxy's
// start and its orderly exit. +8 the application's pid.
constexpr ose::SIGSELECT kProxyDied = 0x1719, kProxyResume = 0x171A, kProxyInit = 0x171B, kProxyExit = 0x171C;
constexpr uint32_t kProxyInitSize = 8, kProxyNoticeSize = 12;
constexpr size_t kProxyNoticeApp = 8;
// Requests the dispatcher hands on; 0x1710 and 0x1713 are no requests.
inline bool isForwarded(uint32_t no) { return no >= 0x1702 && no <= 0x1718 && no != 0x1710 && no != 0x1713; }
// The socket hand-over: setsockopt with this option name (+44) carries the
// receiving application's pid as its value (+52 points at it).
constexpr uint32_t kApiSetsockopt = 0x1716, kHandOverOption = 0x1009;
constexpr size_t kSetsockoptName = 44, kSetsockoptValue = 52;
// Applications one socket layer gives a proxy at most.
constexpr uint32_t kMaxApps = 10000;
// The proxy's process: stack and priority.
constexpr ose::OSADDRESS kProxyStack = 4096;
constexpr ose::OSPRIORITY kProxyPriority = 20;

// The trace buffer the sockbuffer command dumps: nothing writes it, it is
// cleared at each start.
struct TraceEntry {
  uint32_t tag, pid, callout, arg;
};
constexpr size_t kTraceEntries = 100;

class SockDisp {
 public:
  // Reads the block's "REALM" and the own process name, registers
  // "socketService:<realm>" through the name-service client ezns (0: none).
  explicit SockDisp(uint32_t ezns);
  // The socket layer ends: every proxy goes before the stack it runs in.
  ~SockDisp();
  SockDisp(const SockDisp&) = delete;
  SockDisp& operator=(const SockDisp&) = delete;

  // 1 when the signal was taken (forwarded, answered, freed, or the
  // process ends), 0 when it is not one of the dispatcher's numbers.
  int main(ose::SIGNAL* sig);
  // The application's proxy, made on first use; 0 when none can be had.
  ose::PROCESS findProxy(ose::PROCESS app);
  // The listed proxy of app, never made; 0 none.
  ose::PROCESS proxyOf(ose::PROCESS app) const;
  // Whether pid is one of the listed proxies.
  bool isProxy(ose::PROCESS pid) const { return proxies_.count(pid) != 0; }
  // The sockets being handed from one proxy to another (the proxies' own).
  HandOvers handOvers;
  size_t apps() const { return list_.size(); }
  // At most n applications from now on (n <= kMaxApps).
  void limitApps(uint32_t n) { capacity_ = n < kMaxApps ? n : kMaxApps; }
  const char* realm() const { return realm_; }
  const TraceEntry* trace() const { return trace_; }
  uint32_t traceIndex() const { return traceIndex_; }

 private:
  struct Entry {
    ose::PROCESS proxy;
    ose::OSATTREF attach;
  };
  void forward(ose::SIGNAL* sig);
  // The hand-over's receiving application given its proxy; false (the
  // request answered) when it cannot be.
  bool rewriteHandOver(ose::SIGNAL* sig);
  void proxyDied(ose::SIGNAL* sig);
  void proxyExit(ose::SIGNAL* sig);
  void answer(ose::SIGNAL* sig, uint32_t err);

  using List = std::map<ose::PROCESS, Entry, std::less<ose::PROCESS>,
                        sys::StdAllocator<std::pair<const ose::PROCESS, Entry>>>;
  List list_;
  // The listed proxies, by pid: their applications.
  using Proxies = std::map<ose::PROCESS, ose::PROCESS, std::less<ose::PROCESS>,
                           sys::StdAllocator<std::pair<const ose::PROCESS, ose::PROCESS>>>;
  Proxies proxies_;
  char procName_[101] = {};
  char realm_[8] = {};
  TraceEntry trace_[kTraceEntries] = {};
  uint32_t traceIndex_ = 0;
  uint32_t capacity_ = kMaxApps;
};

// The block's socket layer's dispatcher, found through its "SOCK_DISP"
// variable (the shell commands run in processes of their own); null none.
SockDisp* sockDispOfBlock(ose::PROCESS block);

}  // namespace sock
