#include "utils/shellcmd.h"

// Constant-initialised, so records of any translation unit may link themselves
// in during static initialisation.
ZorlCommand* ZorlCommand::ZorlCommandList = nullptr;

ZorlCommand::ZorlCommand(const char* name_, const char* usage_, const char* description_,
                         ose::ShellHandler* handler_)
    : name(name_), usage(usage_), description(description_), handler(handler_) {
  ZorlCommand** tail = &ZorlCommandList;
  while (*tail) tail = &(*tail)->next;
  *tail = this;
}

ZorlCommand::~ZorlCommand() {
  for (ZorlCommand** p = &ZorlCommandList; *p; p = &(*p)->next) {
    if (*p == this) {
      *p = next;
      return;
    }
  }
}

void zorl_add_static_commands() {
  for (const ZorlCommand* c = ZorlCommand::ZorlCommandList; c; c = c->next)
    ose::shell_add_cmd_attrs(c->name, c->usage, c->description, c->handler, ose::OS_PRI_PROC, 20, 0);
}
