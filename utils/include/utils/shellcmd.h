// Static shell commands: a record defined at namespace scope puts itself on
// ZorlCommand::ZorlCommandList, and the management process registers the whole
// list with the operating system's shell at cold start.
#pragma once

#include "ose/ose.h"

struct ZorlCommand {
  const char* name;
  const char* usage;
  const char* description;
  ose::ShellHandler* handler;
  ZorlCommand* next = nullptr;

  static ZorlCommand* ZorlCommandList;

  // Appends the record, so that the list keeps the order of construction.
  ZorlCommand(const char* name, const char* usage, const char* description, ose::ShellHandler* handler);
  ~ZorlCommand();
  ZorlCommand(const ZorlCommand&) = delete;
  ZorlCommand& operator=(const ZorlCommand&) = delete;
};

// Registers every record of the list, in list order, as a prioritised command
// of priority 20 on the default stack.
void zorl_add_static_commands();
