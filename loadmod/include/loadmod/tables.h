// The framework's management tables (the event-filter tables and the agent
// that serves them) are a library above the agent's, which is above this one.
// A module names them in its definition (ModuleDef::tables) and the runtime
// reaches them only through this record. A module without them starts no
// agent of its own and passes every event.
#pragma once

#include <cstdint>

struct ManagementTables {
  // Cold start of the management process, after the name service: the agent
  // and the tables on it, whose replay ends with 0xA19.
  void (*agent_init)(uint32_t dispatcher);
  // A re-created management process: the agent and its tables outlive the
  // dead one and are registered again under the new process.
  void (*take_over)();
  // The replay is done (0xA19): the owner's configured and default filters.
  void (*replayed)();
  // filter_event (loadmod/events.h) on the module's profiles.
  bool (*filter_event)(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity, uint64_t& mask);
};

// The calling process's module's tables; null outside a module or without them.
const ManagementTables* dize_tables();
