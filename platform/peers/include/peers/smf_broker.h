// The management broker "SMFBroker": processes register the rows of their
// tables with it (0xA09, answered 0xA0B with the broker's table id) and it
// routes the management applications' requests (0xA00 to 0xA08) to the process
// whose registration matches, relaying the answer 0xA05 back; it keeps the
// rows that creates and modifies put in. It replays a table's stored rows on
// a replay request of version 7. Its state lives in its process:
// killing it loses every registration, as the real broker's end does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "peers/broker_store.h"
#include "peers/smf_wire.h"

namespace peers {

struct BrokerRegistration {
  std::string table;
  uint32_t table_id;
  ose::PROCESS pid;
  uint32_t sub_realm;
  bool observer;
  std::vector<smfw::Entry> keys;
};

class SmfBroker {
 public:
  static constexpr char kProcessName[] = "SMFBroker";

  // Spawns the broker and publishes it in the name service (now, or when the
  // name server appears).
  explicit SmfBroker(ose::Kernel& kernel, ose::OSPRIORITY priority = 16);
  ~SmfBroker();
  SmfBroker(const SmfBroker&) = delete;
  SmfBroker& operator=(const SmfBroker&) = delete;

  ose::PROCESS pid() const { return pid_; }
  bool alive() const;
  // The broker's end, and a new broker with empty state.
  void kill();
  void restart();

  // Takes its stored rows from the store (the file and its journal, or the
  // defaults when there is none) and makes every change durable there before
  // it is answered; a change that cannot be stored is answered kNotStored and
  // not kept. False with the reason when the file cannot be the store; the
  // broker then holds no rows.
  bool set_store(BrokerStore store, std::string* why = nullptr);
  // The file's lines that did not read, in place in the file.
  std::vector<StoredFile::Damaged> damaged_lines() const;
  // Stored rows that their table refused when they were replayed; they stay
  // stored. line is the row's line in the file (0 when it has none yet).
  struct RefusedRow {
    unsigned line;
    std::string table;
    uint32_t error, message;  // the table's error and message id (0: none)
    std::string text;         // the row as the file holds it
  };
  std::vector<RefusedRow> refused_rows() const;
  static constexpr uint32_t kNotStored = 43;
  // A named index that resolve requests (0xA12, 0xA13) find.
  void add_named_index(const std::string& type, const std::string& name, uint32_t index);

  // The next `times` registrations of the table are refused with `error`
  // (times 0: all of them).
  void refuse(const std::string& table, uint32_t error, uint32_t times = 0);
  // How many leading fields key the table's stored rows (1 unless told).
  void set_key_count(const std::string& table, uint32_t count);
  // Key fields that are named indexes: stored rows are found by the key's
  // text alone, as named indexes compare, and keep the number they were
  // stored with. A key whose type is the table itself names the table's own
  // rows: a create that leaves its number unset (all ones) gets the number the
  // stored row of that name has, else the lowest one no stored row of the
  // table holds in that field; the owner, the observers and the answer see
  // the row numbered.
  struct NamedKey {
    uint32_t tag;
    std::string type;  // the table whose rows the index names
  };
  void set_named_keys(const std::string& table, const std::vector<NamedKey>& keys);
  // The operations the table's schema grants (smfw::kOp...). A table that
  // grants no get or next has them answered from the stored rows (a next
  // gives the row after the request's keys, the first row without them)
  // instead of by its owner; one that grants modify but not create has its
  // stored rows replayed as modifies. Unknown tables: reads go to the owner,
  // rows are replayed as creates.
  void set_operations(const std::string& table, uint8_t ops);
  // The table's virtualization scope (0 system, 1 subscriber, 2 realm, 3
  // both; 0 unless told): the part of a request's sub-realm that tells its
  // stored rows apart. Rows of one key in different sub-realms are kept,
  // removed and replayed each in its own (a replay gives each row its
  // sub-realm), and gets and walks answered from the store see the rows of
  // the request's. Given before rows are stored, as the key count is.
  void set_scope(const std::string& table, uint8_t scope);
  // Requests and answers larger than this go in fragments: to the agents and
  // to the management applications (the management signal limit, 8192 bytes,
  // unless told; 0: never).
  void set_fragment_size(uint32_t bytes);

  // As if the table's owner had stored this change: the row is stored and
  // every observer of the table gets the notice. op is create, modify or remove.
  void owner_change(const std::string& table, ose::SIGSELECT op, const std::vector<smfw::Entry>& fields);

  std::vector<BrokerRegistration> registrations() const;
  // How many registrations routing has looked at so far: requests find theirs
  // in an index of registration keys, so this grows with the registrations
  // that match, not with all that are held.
  uint64_t registrations_examined() const;
  // The stored rows of a table, sub-realm by sub-realm in key order: the fields of each.
  std::vector<std::vector<smfw::Entry>> rows(const std::string& table) const;
  // Those of one sub-realm (as the table's scope tells rows apart).
  std::vector<std::vector<smfw::Entry>> rows(const std::string& table, uint32_t sub_realm) const;
  // Puts a row into the store as a management application's create would;
  // false when it could not be stored.
  bool store_row(const std::string& table, const std::vector<smfw::Entry>& row, uint32_t sub_realm = 0);
  // Every registration signal received, as "<table> from 0x<pid>" in order.
  const std::vector<std::string>& register_log() const;

  struct State;

 private:
  void spawn(std::shared_ptr<State> state);
  ose::Kernel& kernel_;
  ose::OSPRIORITY priority_;
  std::shared_ptr<State> state_;
  ose::PROCESS pid_ = 0;
};

}  // namespace peers
