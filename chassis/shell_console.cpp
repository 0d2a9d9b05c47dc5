#include "shell_console.h"

#include <algorithm>

Console::Reply console_shell(ose::Kernel& k, const std::vector<std::string>& args) {
  const std::vector<ose::ShellCommand> known = k.shell_commands();
  if (args.empty()) {
    std::string text = "shell takes a command and its arguments; the registered commands:\n";
    for (const ose::ShellCommand& c : known) text += "  " + c.name + "  " + c.description + "\n";
    return {text, false};
  }
  const bool registered =
      std::any_of(known.begin(), known.end(), [&](const ose::ShellCommand& c) { return c.name == args[0]; });
  if (!registered) return {"no shell command '" + args[0] + "' (shell alone lists them)\n", false};
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  // What the command prints while it runs is its answer.
  std::string out;
  k.set_console([&out](std::string_view t) { out.append(t); });
  const int result = k.shell_exec(line);
  k.set_console(nullptr);
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (result != 0) return {out + args[0] + " ended with " + std::to_string(result) + "\n", false};
  return out;
}
