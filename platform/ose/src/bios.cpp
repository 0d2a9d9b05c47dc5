// BIOS services, the shell and the flash volume.
#include "impl.h"

namespace ose {

void Kernel::bios_install(const std::string& name, std::function<uint32_t(uintptr_t, uintptr_t, uintptr_t)> fn) {
  // A known name keeps its slot, so handles already given out by biosOpen reach the new function.
  for (auto& b : impl_->bios)
    if (b.name == name) {
      b.fn = std::move(fn);
      return;
    }
  impl_->bios.push_back({name, std::move(fn)});
}
void Kernel::bios_remove(const std::string& name) {
  // The slot stays, with an empty function, because handles are positions: erasing the first of
  // three services would make handle 3 invalid and handle 2 name the wrong one.
  for (auto& b : impl_->bios)
    if (b.name == name) b.fn = nullptr;
}

std::vector<ShellCommand> Kernel::shell_commands() const { return impl_->shell; }

int Kernel::shell_exec(const std::string& line) {
  Impl& k = *impl_;
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return -1;
  const ShellCommand* cmd = nullptr;
  for (auto& c : k.shell)
    if (c.name == words[0]) cmd = &c;
  if (!cmd) return -1;
  // Stays -1 when the process ends before its handler returns.
  int result = -1;
  ShellHandler* handler = cmd->handler;
  // `result` is captured by reference, which relies on this frame waiting below for the process to
  // end. A priority or stack size of 0 selects 20 or 8192.
  PROCESS pid = spawn(("shell:" + cmd->name).c_str(), [&result, words, handler] {
    // The captured words are const here; the copy gives the handler writable strings, and it must
    // not change size once argv points into it.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    result = handler(static_cast<int>(copy.size()), argv.data());
  }, cmd->priority ? cmd->priority : 20, 0, false, cmd->stack_size ? cmd->stack_size : 8192);
  static const SIGSELECT sel[] = {1, 0x5E11};
  SIGNAL* note = ose::alloc(4, 0x5E11);
  // Attached while the process is created but not started; the note comes back when it dies, which
  // is what ends the wait below.
  ose::attach(&note, pid);
  ose::start(pid);
  SIGNAL* back = ose::receive_from(OS_NO_TMO, sel, pid);
  // Null is possible when the caller itself is being killed, as receive then no longer blocks.
  if (back) ose::free_buf(&back);
  return result;
}

uint32_t biosOpen(const char* name) {
  Kernel::Impl& k = K();
  if (!name) return 0;
  for (size_t i = 0; i < k.bios.size(); ++i)
    if (k.bios[i].name == name && k.bios[i].fn) return static_cast<uint32_t>(i + 1);
  return 0;
}
uint32_t biosCall(uint32_t handle, uintptr_t a0, uintptr_t a1, uintptr_t a2, uint32_t* result) {
  Kernel::Impl& k = K();
  // Checked on every call, since the service may have been removed after biosOpen.
  if (handle == 0 || handle > k.bios.size() || !k.bios[handle - 1].fn) return 1;
  uint32_t r = k.bios[handle - 1].fn(a0, a1, a2);
  // The service's own return value goes here; the function's return only tells whether a service
  // was called.
  if (result) *result = r;
  return 0;
}

int shell_add_cmd_attrs(const char* name, const char* usage, const char* description, ShellHandler* handler,
                        uint32_t type, OSPRIORITY priority, OSADDRESS stack_size) {
  Kernel::Impl& k = K();
  if (!name || !handler) return -1;
  for (auto& c : k.shell)
    if (c.name == name) {
      // Registering a name again replaces the whole entry. Null texts become "", as a std::string
      // cannot be built from null.
      c = ShellCommand{name, usage ? usage : "", description ? description : "", handler, type, priority, stack_size};
      return 0;
    }
  k.shell.push_back(ShellCommand{name, usage ? usage : "", description ? description : "", handler, type, priority,
                                 stack_size});
  return 0;
}
int shell_add_cmd(const char* name, const char* usage, const char* description, ShellHandler* handler) {
  return shell_add_cmd_attrs(name, usage, description, handler, 0, 20, 0);
}

namespace {
// "/ftl0/a/b" -> "<flash_root>/a/b"; empty for other volumes or paths that climb out.
std::string flash_path(const char* path) {
  Kernel::Impl& k = K();
  if (!path || k.cfg.flash_root.empty()) return {};
  std::string_view p(path);
  constexpr std::string_view vol = "/ftl0";
  // The prefix must end at a slash or at the end of the path: "/ftl0x/a" is refused, "/ftl0" alone
  // maps to the root.
  if (p.substr(0, vol.size()) != vol || (p.size() > vol.size() && p[vol.size()] != '/')) return {};
  std::string_view rest = p.substr(vol.size());
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    // Only a component that is exactly ".." is refused: "/ftl0/a..b" passes, while "/ftl0/a/../b"
    // fails although it would stay inside.
    if (rest.substr(i, j - i) == "..") return {};
    i = j;
  }
  // `rest` still has its leading slash, so no separator is added.
  return k.cfg.flash_root + std::string(rest);
}
}  // namespace

bool efs_volume_exists(const char* volume) {
  Kernel::Impl& k = K();
  if (!volume || std::string_view(volume) != "/ftl0" || k.cfg.flash_root.empty()) return false;
  struct stat st;
  return ::stat(k.cfg.flash_root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
int efs_open(const char* path, int flags, int mode) {
  std::string host = flash_path(path);
  if (host.empty()) {
    // A refused path looks to the caller like a missing file.
    errno = ENOENT;
    return -1;
  }
  return ::open(host.c_str(), flags | O_CLOEXEC, mode);
}
int efs_stat(const char* path, void* host_stat) {
  std::string host = flash_path(path);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(host.c_str(), static_cast<struct stat*>(host_stat));
}


}  // namespace ose
