/*
 * Asks the current module's management tables whether an event passes; without tables, each one
 * passes with a full mask.
 */
#include "loadmod/tables.h"

#include "loadmod/dize.h"

const ManagementTables* dize_tables() {
  ModuleContext* ctx = dize_ctx();
  return ctx && ctx->def ? ctx->def->tables : nullptr;
}

bool filter_event(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity, uint64_t& mask) {
  if (const ManagementTables* t = dize_tables()) return t->filter_event(id, subscriber, realm, severity, mask);
  mask = ~uint64_t{0};
  return true;
}
