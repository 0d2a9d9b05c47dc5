#include "trace.h"

#include <cstdlib>
#include <cstring>

namespace bsd {

void portStop(ose::OSERRCODE code) {
  ose::error(code);
  // Handled by an error handler, or raised while the process is being
  // killed: the caller must still not go on.
  ose::kill_proc(ose::current_process());
  std::abort();
}

ProcName::ProcName(ose::PROCESS pid) {
  std::strcpy(text, "?");
  ose::PCB* pcb = ose::get_pcb(pid);
  if (!pcb) return;
  if (pcb->name) {
    std::strncpy(text, pcb->name, sizeof text - 1);
    text[sizeof text - 1] = 0;
  }
  ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
  ose::free_buf(&s);
}

}  // namespace bsd
