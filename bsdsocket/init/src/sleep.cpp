// Sleep and wakeup of the stack's processes: a sleeping proxy waits in its
// own queue for a resume signal, so a wakeup sent before it got there is not
// lost; the death of its application or of the socket layer ends the sleep
// and is left in the queue for the proxy's loop.
#include "bsdsocket/kernel.h"
#include "ose/wire.h"
#include "trace.h"
#include "utils/dbgprintf.h"

namespace bsd {

namespace {
constexpr const char* kProxyProc = "PROXY_PROC";
}

netstack::proc* bsdcurproc() {
  return reinterpret_cast<netstack::proc*>(
      static_cast<uintptr_t>(ose::get_envp(ose::current_process(), kProxyProc)));
}

void bsdsetcurproc(netstack::proc* record) {
  ose::set_envp(ose::current_process(), kProxyProc,
                static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(record)));
}

int bsdPendProc(netstack::proc* record) {
  ose::PROCESS me = ose::current_process();
  if (DBGPRINTF_TEST_PRI(2)) DBGPRINTF(2, "%s: bsdPendProc\n", ProcName(me).c_str());
  // A death already seen stays in the queue for the proxy's loop; it must
  // not end this sleep a second time.
  if (record->p_flag & netstack::P_WEXIT) return 1;
  static const ose::SIGSELECT sel[] = {3, KEPO_SIG_resume, ose::OS_ATTACH_SIG, KEPO_SIG_proxyDied};
  ose::SIGNAL* s = ose::receive(sel);
  if (!s) return 1;  // being killed
  if (ose::sig_no(s) == KEPO_SIG_resume) {
    ose::free_buf(&s);
    return 1;
  }
  record->p_flag |= netstack::P_WEXIT;
  ose::send_w_s(&s, ose::sender(&s), me);
  return 1;
}

int bsdResumeProc(netstack::proc* record) {
  if (DBGPRINTF_TEST_PRI(2))
    DBGPRINTF(2, "%s: bsdResumeSem: resuming process %s\n", ProcName(ose::current_process()).c_str(),
              ProcName(record->p_ospid).c_str());
  if (!record->p_ospid) return 0;
  ose::SIGNAL* s = ose::alloc(8, KEPO_SIG_resume);
  ose::wire::put32(s, 4, 0);
  ose::send(&s, record->p_ospid);
  return 1;
}

}  // namespace bsd
