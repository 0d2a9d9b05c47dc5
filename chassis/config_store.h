// The board's stored configuration: the broker's rows in a file, one row a
// line in the console's row words ("<table> <field>=<value> ..."), written so
// that every value a table can hold reads back as it was.
#pragma once

#include <string>
#include <vector>

#include "embmgt/em_meta.h"
#include "peers/broker_store.h"
#include "peers/smf_broker.h"

// The store of the broker at `path` (empty: in memory), starting from the
// board's default rows when there is no file.
peers::BrokerStore config_store(const std::string& path, const std::vector<const em_DocumentMeta*>& docs);
// A row as the file holds it (no newline).
std::string config_row(const em_TableMeta& t, const std::vector<peers::smfw::Entry>& row);
// A line of the file read back; false with the reason when it is no row.
bool config_parse_row(const std::vector<const em_DocumentMeta*>& docs, const std::string& line, std::string* table,
                      std::vector<peers::smfw::Entry>* row, std::string* why);
// The console's `stored`: the file's lines that did not load and the stored
// rows that their tables refused, one a line.
std::string config_report(const peers::SmfBroker& broker, const std::vector<const em_DocumentMeta*>& docs);
