// Load modules: configuration blocks, keep-alive processes, module data.
#include "impl.h"

namespace ose {

// Turns a configuration block into a module with its own block and keep-alive process, and gives
// access to modules and their data. Loading parses the text into an environment, creates module,
// block and process in that order, and returns the process's pid, or 0 for a malformed block.
// Lookups by identity see a module only while it is loaded, which ends with its keep-alive
// process. Module data is released through the callback stored beside it; the pointer is cleared
// first, so a repeated or nested call does not release it twice.
void Kernel::Impl::release_module_data(Module* m) {
  if (m->release && m->data) {
    void* d = m->data;
    m->data = nullptr;
    m->release(d);
  }
}

// ---- modules ---------------------------------------------------------------------
PROCESS Kernel::Impl::load_module(const void* blk, uint32_t len, ModuleMain* mainfn) {
  const auto* b = static_cast<const uint8_t*>(blk);
  if (!b || len < 68 || wire::get32(b, 0) != 0x2BAD4ADA) return 0;
  uint32_t area = wire::get32(b, 4), textlen = wire::get32(b, 8);
  // The sum is done in 64 bits so that a huge area cannot wrap. With len 100 an area of 32 just
  // fits and 33 is refused.
  if (68 + uint64_t{area} > len || textlen > area) return 0;
  std::string text(reinterpret_cast<const char*>(b + 68), strnlen(reinterpret_cast<const char*>(b + 68), textlen));
  Env env;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Lines without a key are skipped. Only the first '=' splits, so "A=b=c" sets A to "b=c", and
    // a repeated key keeps its last value.
    if (eq == std::string::npos || eq == 0) continue;
    env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto get = [&](const char* k, const char* d) {
    auto it = env.find(k);
    return it == env.end() ? std::string(d) : it->second;
  };
  auto* m = new Module;
  m->name = get("OSE_LM_IDENTITY", "module");
  m->main = mainfn;
  m->main_name = get("OSE_LM_MAIN_NAME", m->name.c_str());
  modules.push_back(m);
  Block* mb = make_block(m->name.c_str(), m);
  // Copied before the next line moves env away.
  m->config = env;
  mb->env = std::move(env);
  m->main_bid = mb->id;
  // Base 0 accepts hexadecimal too: "0x1000" gives 4096.
  uint32_t stack = static_cast<uint32_t>(strtoul(get("OSE_LM_MAIN_STACK_SIZE", "4096").c_str(), nullptr, 0));
  auto prio = static_cast<OSPRIORITY>(strtoul(get("OSE_LM_MAIN_PRIORITY", "20").c_str(), nullptr, 0));
  Proc* ka = make_proc(OS_PRI_PROC, m->main_name.c_str(), [m] {
    // A local copy gives main a writable argv[0] and leaves main_name untouched.
    std::string argv0 = m->main_name;
    char* argv[2] = {argv0.data(), nullptr};
    m->main(1, argv);
  }, stack, prio, mb->id, nullptr, 0);
  // finish() compares this pid to decide whether an ending process takes the module with it, so it
  // is set before the process can run.
  m->keepalive = ka->pid;
  m->loaded = true;
  start_proc(ka);
  return ka->pid;
}

PROCESS Kernel::load_module(const void* block, uint32_t length, ModuleMain* main) {
  Impl& k = *impl_;
  PROCESS pid = k.load_module(block, length, main);
  // The new process may run here, even to its end, before the caller gets its pid.
  if (pid) k.preempt_check();
  return pid;
}

bool Kernel::module_loaded(std::string_view identity) const {
  for (Module* m : impl_->modules)
    if (m->name == identity && m->loaded) return true;
  return false;
}
PROCESS Kernel::module_block(std::string_view identity) const {
  for (Module* m : impl_->modules)
    if (m->name == identity && m->loaded) return m->main_bid;
  return 0;
}

void* Kernel::module_data(std::string_view identity) const {
  for (Module* m : impl_->modules)
    if (m->name == identity && m->loaded) return m->data;
  return nullptr;
}

void* get_module_data() {
  Module* m = K().cur->module;
  return m ? m->data : nullptr;
}
void set_module_data(void* data, void (*release)(void*)) {
  if (Module* m = K().cur->module) {
    // The data belongs to the module, not to the calling process; with a null release it is never
    // freed from here.
    m->data = data;
    m->release = release;
  }
}
const char* get_module_name() {
  Kernel::Impl& k = K();
  Module* m = k.cur->module;
  return m && m != &k.host_module ? m->name.c_str() : nullptr;
}


}  // namespace ose
