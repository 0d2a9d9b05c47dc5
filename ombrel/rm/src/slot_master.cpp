// The slot master: creates the realm master of the module's virtual switch,
// re-creates it on each death, and raises the agent's replay-done event when
// the realm master's replay is complete.
#include "shcrm/slot_master.h"

#include <cstdio>
#include <cstdlib>

#include "embmgt/embmgt_events.h"
#include "loadmod/events.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_util.h"
#include "shcrm/realm_master.h"
#include "gone.h"
#include "shcrm/signals.h"
#include "utils/oshelp.h"

using shcrm::gone;

ShcSlotMaster::~ShcSlotMaster() { ose::kill_proc(ose::current_process()); }

uint32_t ShcSlotMaster::Initialize() {
  CreateRealmMaster();
  return 1;
}

uint32_t ShcSlotMaster::CreateRealmMaster() {
  ose::PROCESS self = ose::current_process();
  ose::PROCESS block = ose::get_bid(self);
  char name[48];
  snprintf(name, sizeof name, "shcRealmMaster.%u", static_cast<unsigned>(ose::get_envp(block, "DIZE_SUBSCRIBER")));
  ose::PROCESS rm = ose::create_process(ose::OS_PRI_PROC, name, shcRealmMasterEntry, 12288, 20, 0, block, nullptr, 0, 0);
  if (!rm) return 1;
  ose::start(rm);
  // Both run at priority 20: the new process reads this only after the slot master next waits.
  ose::set_envp(rm, kShcSlotMasterVar, self);
  ose::SIGNAL* watch = SHC_SIGALLOC(shcrm::kSupervisionSize, shcrm::kRealmMasterDeath);
  if (watch) ose::attach(&watch, rm);
  return 1;
}

void ShcSlotMaster::HandleSignal() {
  char own[32] = {};
  get_proc_name(0, own, sizeof own - 1);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(nullptr);
    switch (ose::sig_no(sig)) {
      case shcrm::kSmfInitComplete:
        shc_debug(SHC_DBG_SIGTRACE, "ShcSlotMaster:HandleSignal: '%s' Received SMF-INIT-COMPLETE\n", own);
        genevent(&embmgtevt_replay_done, own);
        ose::free_buf(&sig);
        break;
      case shcrm::kRealmMasterDeath:
        // A notice from a live process is no death.
        if (!gone(ose::sender(&sig))) {
          ose::free_buf(&sig);
          break;
        }
        shc_debug(SHC_DBG_ERROR, "\nShcSlotMaster:HandleSignal: detected Realm Master death...");
        ose::free_buf(&sig);
        shc_debug(SHC_DBG_ERROR, "\nShcSlotMaster:HandleSignal: restarting the Realm Master...");
        CreateRealmMaster();
        break;
      default:
        shc_debug(SHC_DBG_ERROR, "ShcSlotMaster:HandleSignal:: received unknown signal %d.\n", ose::sig_no(sig));
        ose::free_buf(&sig);
        break;
    }
  }
}

ose::OSADDRESS shc_slotMasterErrHandler(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  if (ecode & 0x80000000u) {
    shc_print("shc_ErrHandler: Can't fix this!\n");
    shc_print("shc_ErrHandler: user_called %d, ecode 0x%x, extra 0x%x.\n", user_called, ecode, extra);
    ose::kill_proc(ose::current_process());
  }
  shc_print("shc_ErrHandler: Non fatal error: user_called 0x%08x, ecode 0x%08x, extra 0x%08x.\n", user_called, ecode,
            extra);
  // Handled: the kernel kills a process whose handlers all return 0.
  return 1;
}

int shc_main(int, char**) {
  ShcSlotMaster sm;
  ose::create_error_handler(ose::current_process(), shc_slotMasterErrHandler, 1000);
  srand(ose::calendar_seconds());
  sm.Initialize();
  sm.HandleSignal();
  return 0;
}
