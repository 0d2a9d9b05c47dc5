// Environment variables and blocks.
#include "impl.h"

namespace ose {

Env* Kernel::Impl::env_of(PROCESS id) {
  if (Proc* p = proc(id)) return &p->env;
  if (Block* b = block(id)) return &b->env;
  return nullptr;
}

// The environment that a write to id changes, with its change count bumped.
Env* Kernel::Impl::env_for_write(PROCESS id) {
  if (Proc* p = proc(id)) {
    ++p->env_gen;
    return &p->env;
  }
  if (Block* b = block(id)) {
    ++b->env_gen;
    return &b->env;
  }
  return nullptr;
}

// Reading: a module block falls back to the module's configuration text.
const std::string* Kernel::Impl::env_lookup(PROCESS id, const char* name) {
  if (Env* env = env_of(id)) {
    auto it = env->find(name);
    if (it != env->end()) return &it->second;
  }
  Block* b = block(id);
  if (b && b->module) {
    auto it = b->module->config.find(name);
    if (it != b->module->config.end()) return &it->second;
  }
  return nullptr;
}

Block* Kernel::Impl::make_block(const char* name, Module* module) {
  auto* b = new Block;
  b->id = new_id();
  b->name = name ? name : "";
  b->module = module;
  blocks.emplace(b->id, b);
  return b;
}

void Kernel::Impl::kill_block(Block* b) {
  // A clean-up that kills the block it is being killed with (its own, or one
  // whose clean-up killed its block) finds the kill under way: the first one
  // ends the block and alone deletes its record.
  if (b->dying) return;
  b->dying = true;
  std::vector<PROCESS> ids;
  for (Proc* p : b->procs) ids.push_back(p->pid);
  for (PROCESS id : ids) kill(proc(id));  // each kill may end others: look them up again
  blocks.erase(b->id);
  fire_attaches(b->watchers, b->id);
  if (b->pool) {
    b->pool->orphaned = true;
    if (b->pool->room == b->pool->capacity) destroy_pool(b->pool);
  }
  // Left: the caller, and dying processes whose clean-up killed the caller.
  for (Proc* p : b->procs) {
    p->block = nullptr;
    p->pool = sys_pool;
  }
  delete b;
}

PROCESS create_block(const char* name) {
  Kernel::Impl& k = K();
  return k.make_block(name, k.cur->module)->id;
}

char* get_env(PROCESS id, const char* name) {
  const std::string* v = name ? K().env_lookup(id, name) : nullptr;
  if (!v) return nullptr;
  SIGNAL* s = alloc(static_cast<OSBUFSIZE>(v->size() + 1), 0);
  memcpy(s, v->c_str(), v->size() + 1);
  return reinterpret_cast<char*>(s);
}

OSBOOLEAN set_env(PROCESS id, const char* name, const char* value) {
  Env* env = name ? K().env_for_write(id) : nullptr;
  if (!env) return 0;
  if (value) (*env)[name] = value;
  else env->erase(std::string(name));
  return 1;
}

OSADDRESS get_envp(PROCESS id, const char* name) {
  const std::string* v = name ? K().env_lookup(id, name) : nullptr;
  return v ? static_cast<OSADDRESS>(strtoul(v->c_str(), nullptr, 0)) : 0;
}

OSBOOLEAN set_envp(PROCESS id, const char* name, OSADDRESS value) {
  Env* env = name ? K().env_for_write(id) : nullptr;
  if (!env) return 0;
  (*env)[name] = std::to_string(value);
  return 1;
}

uint32_t env_version(PROCESS id) {
  Kernel::Impl& k = K();
  // A cache check on every malloc asks for the caller's own and the driver's.
  Proc* p = k.cur && k.cur->pid == id ? k.cur : k.driver && k.driver->pid == id ? k.driver : k.proc(id);
  if (p) return p->env_gen + (p->block ? p->block->env_gen : 0);
  if (Block* b = k.block(id)) return b->env_gen;
  return 0;
}


}  // namespace ose
