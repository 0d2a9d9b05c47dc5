// Set-up steps of the management process whose services are built up one
// by one; each does the least the runtime needs until its service exists.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hooks {

void platform_init();                                   // platform library
void add_static_commands();                             // debug shell commands
void config_cache_init();                               // configuration cache
uint32_t name_service_init(uint32_t* handle, uint32_t dispatcher);  // 0 on success
void management_agent_init(uint32_t dispatcher);        // agent, event filters, schema documents
void management_agent_take_over();                      // a re-created management process's agent
uint32_t platform_address();                            // 0 while the platform does not answer
void subscribe_managers(uint32_t name_service);         // log and event managers
bool event_signal(ose::SIGNAL** sig);                   // manager, credit and filter-replay signals
bool management_signal(ose::SIGNAL** sig);              // schema, cache and manager signals
bool memory_signal(ose::SIGNAL** sig);                  // heap, heap-user and region signals
bool pool_corrupt();                                    // the calling process's pool
bool extend_os_heap(uint32_t bytes);                    // from a memory-server region

}  // namespace hooks
