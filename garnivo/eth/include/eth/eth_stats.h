// A port's statistics: the counters live in its network processor, so a read
// of a statistics row sends the agent a query under the management request's
// id and is answered when the reply with that id comes back. Also the readers
// of those replies, which come from outside and are size-checked here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "embmgt/em_table.h"
#include "ether_vext.h"
#include "switchProvisioning_vext.h"

class Eth;
class EthMod;

namespace ethstats {

// What a pending request is waiting for.
enum Kind : uint8_t {
  kDot3 = 3,       // transmit and receive replies, both
  kRx = 5,
  kTx = 6,
  kPortState = 7,
  kPolicer = 8,    // the port's portBandwidthDynamic row
  kSysPolicer = 9, // the module's systemPortBandwidthDynamic row
  kIfStats = 10,   // the interfaces table's row: interface, receive and transmit replies
};

// Replies: +12 u8 status (0 ok), +16 u32 1 when the query may be sent again,
// +24 u32 the query's request id; counters from +32.
constexpr size_t kStatus = 12, kTryAgain = 16, kRequestId = 24, kCounters = 32;
constexpr unsigned kRxCounters = 21, kTxCounters = 24, kIfCounters = 8;
// A query answered "try again" is sent again this often at most; an agent
// that keeps saying so gets the failure answer.
constexpr uint8_t kMaxRetries = 5;

// The request id of a reply; false when the reply is too short to carry one.
bool requestId(const uint8_t* b, size_t n, uint32_t& id);
// A failed reply that says the query may be sent again.
bool tryAgain(const uint8_t* b, size_t n);
// Each reader: false unless the status is 0 and the reply holds every field.
bool counters(const uint8_t* b, size_t n, unsigned count, uint32_t* out);  // receive or transmit
struct PortState {
  bool negotiated = false, fullDuplex = false, fastSpeed = false, link = false;
};
bool portState(const uint8_t* b, size_t n, PortState& out);
struct Policer {
  uint8_t vSwitch = 0;
  uint32_t passed = 0, dropped = 0;
};
bool policer(const uint8_t* b, size_t n, Policer& out);
bool ifCounters(const uint8_t* b, size_t n, uint64_t (&out)[kIfCounters]);

}  // namespace ethstats

// One pending statistics request of a port, keyed by its request id.
struct EthStatsReq {
  uint8_t kind = 0;
  uint8_t vSwitch = 0;  // the policer's, for a query sent again
  uint8_t retries = 0;
  // dot3 and the interfaces row: the replies still to come.
  bool waitTx = false, waitRx = false, waitIf = false;
  bool ifOk = false;                    // the interfaces row: its counters came
  em_Table* table = nullptr;            // the object that answers
  smf_Signal_t* request = nullptr;
  uint32_t tx[ethstats::kTxCounters] = {}, rx[ethstats::kRxCounters] = {};  // the two blocks
  uint64_t v[ethstats::kIfCounters] = {};                                   // the interface counters
};

// The statistics tables of one port: get answers the port's row; next the
// port's row to a key below the port's (each port registers its own row, so
// the lowest greater port answers). The row waits for the port's agent.
template <class Base, uint8_t Kind>
class EthStatsTable : public Base {
 public:
  EthStatsTable(unsigned emh, Eth& port);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
  // Fills the row beside its key and starts the query; SMF_DEFERRED when it went out.
  virtual smf_err answerRow();

  Eth& port_;
};

using dot3StatsTable = EthStatsTable<dot3StatsBaseTable, ethstats::kDot3>;
using etherRXStatsTable = EthStatsTable<etherRXStatsBaseTable, ethstats::kRx>;
using etherTXStatsTable = EthStatsTable<etherTXStatsBaseTable, ethstats::kTx>;

// The port's type, state and MAC at once; its link and negotiation from the
// agent (or from the loopback or the simulated board's rules).
class portConfigOperTable : public EthStatsTable<portConfigOperBaseTable, ethstats::kPortState> {
 public:
  using EthStatsTable::EthStatsTable;
  // The fields known without the agent.
  void fillPortOper();
  // The negotiation fields of a link that is up by configuration alone.
  void fillAssumedLink();

 protected:
  smf_err answerRow() override;
};

// The policer counters of the request's virtual switch on one port.
class portBandwidthDynamicTable : public portBandwidthDynamicBaseTable {
 public:
  portBandwidthDynamicTable(unsigned emh, Eth& port);

 protected:
  smf_err get_imp() override { return answer(false); }
  smf_err next_imp() override { return answer(true); }

 private:
  smf_err answer(bool next);
  Eth& port_;
};

// The policer counters of any virtual switch on any port of the module.
class systemPortBandwidthDynamicTable : public systemPortBandwidthDynamicBaseTable {
 public:
  systemPortBandwidthDynamicTable(unsigned emh, EthMod& module);

 protected:
  smf_err get_imp() override { return answer(false); }
  smf_err next_imp() override { return answer(true); }

 private:
  smf_err answer(bool next);
  EthMod& module_;
};

// Collision histograms are not kept: the table has no rows.
class dot3CollTable : public dot3CollBaseTable {
 public:
  explicit dot3CollTable(unsigned emh) : dot3CollBaseTable(emh, em_Owner, 0xFF00) {}

 protected:
  smf_err get_imp() override { return SMF_NO_SUCH_ROW; }
  smf_err next_imp() override { return SMF_NO_SUCH_ROW; }
};

// The statistics tables a port owns.
struct EthStatsTables {
  dot3StatsTable* dot3 = nullptr;
  etherRXStatsTable* rx = nullptr;
  etherTXStatsTable* tx = nullptr;
  portConfigOperTable* oper = nullptr;
  portBandwidthDynamicTable* pbw = nullptr;
};
