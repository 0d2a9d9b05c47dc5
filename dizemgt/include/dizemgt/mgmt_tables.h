// The framework's management tables as the runtime reaches them: every load
// module names this record in its definition (ModuleDef::tables).
#pragma once

#include "loadmod/tables.h"

extern const ManagementTables dize_event_filter_tables;
