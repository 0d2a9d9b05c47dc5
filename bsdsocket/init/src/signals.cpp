// UNIX signals to a proxy's application: one of each number in flight; the
// application's acknowledgement lets the next one go.
#include "bsdsocket/kernel.h"
#include "trace.h"
#include "utils/dbgprintf.h"
#include "utils/psignal.h"

namespace bsd {

int bsdSendSig(netstack::proc* record, int sig) {
  if (sig < 1 || sig > 31) return 0;  // no bit, and sigsend refuses it
  uint32_t bit = 1u << sig;
  if (record->p_sigsent & bit) {
    record->p_sigheld |= bit;
    if (DBGPRINTF_TEST_PRI(2))
      DBGPRINTF(2, "%s: bsdSendSig: NOT sending signal 0x%x to %s.  Previous signal not handled yet\n",
                ProcName(ose::current_process()).c_str(), sig, ProcName(record->p_apppid).c_str());
    return 0;
  }
  record->p_sigsent |= bit;
  if (DBGPRINTF_TEST_PRI(2))
    DBGPRINTF(2, "%s: bsdSendSig: sending signal 0x%x to %s\n", ProcName(ose::current_process()).c_str(), sig,
              ProcName(record->p_apppid).c_str());
  sys::sigsend(record->p_apppid, sig, record->p_ospid, 1);
  return 0;
}

void bsdSigAck(netstack::proc* record, int sig) {
  if (sig < 1 || sig > 31) return;
  uint32_t bit = 1u << sig;
  record->p_sigsent &= ~bit;
  if (record->p_sigheld & bit) {
    record->p_sigheld &= ~bit;
    bsdSendSig(record, sig);
  }
}

}  // namespace bsd
