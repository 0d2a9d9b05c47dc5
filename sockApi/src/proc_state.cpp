#include "proc_state.h"

#include <cstring>

namespace kepo {

namespace {

template <typename T>
T* process_buffer(const char* name) {
  ose::PROCESS me = ose::current_process();
  if (auto* p = reinterpret_cast<T*>(ose::get_envp(me, name))) return p;
  ose::SIGNAL* s = ose::alloc(sizeof(T), 0);
  memset(s, 0, sizeof(T));
  ose::set_envp(me, name, reinterpret_cast<ose::OSADDRESS>(s));
  return reinterpret_cast<T*>(s);
}

}  // namespace

ProcState* procState() { return process_buffer<ProcState>("KEPO_STATE"); }
uint32_t* errnoCell() { return process_buffer<uint32_t>("ose_errno"); }

void noteDeath(ose::PROCESS sockPid) {
  if (!sockPid) return;
  ProcState* st = procState();
  for (ose::PROCESS p : st->dead)
    if (p == sockPid) return;
  st->dead[st->nextDead] = sockPid;
  st->nextDead = (st->nextDead + 1) % ProcState::kDeaths;
}

bool takeDeath(ose::PROCESS sockPid) {
  if (!sockPid) return false;
  ProcState* st = procState();
  for (ose::PROCESS& p : st->dead) {
    if (p == sockPid) {
      p = 0;
      return true;
    }
  }
  return false;
}

}  // namespace kepo
