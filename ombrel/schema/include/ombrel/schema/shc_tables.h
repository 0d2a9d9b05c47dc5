// The health-check rows' handlers over the classes generated from shc.vext:
// the profile table and the two test actions of each realm master, and the
// statistics tables of its results process.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "ombrel/schema/shc_record.h"
#include "shc_vext.h"
#include "utils/sysalloc.h"

class em_Lib;

// The agent handle the generated table classes take.
unsigned shc_agentHandle(em_Lib* agent);

// The profile table: keeps one record per profile, the built-in "none"
// included, and marks the record the last request created, modified or
// deleted for the realm master to distribute.
class ServerHealthCheckConfig : public ServerHealthCheckTypeBaseTable {
 public:
  static constexpr unsigned kMaxProfiles = 512;  // besides "none"
  explicit ServerHealthCheckConfig(em_Lib* agent);
  ~ServerHealthCheckConfig() override;

  // Whether a service group names the profile; the realm master sets it. A
  // profile in use, directly or through a LIST, is removed only when the
  // operator confirms.
  void setProfileInUse(std::function<bool(const char* profile)> inUse) { inUse_ = std::move(inUse); }

  // Appends a caller's record (the realm master's "none") as created; not marked changed.
  void AddHealthCheckListEntry(const HealthCheckConfigRecord& record);
  // The first record after `after` (from the head when null) of that name; null when none.
  const HealthCheckConfigRecord* SearchForProfile(const HealthCheckConfigRecord* after, const char* name) const;
  // The first LIST record after `after` whose profile list names `name`; null when none.
  const HealthCheckConfigRecord* FindParentProfile(const HealthCheckConfigRecord* after, const char* name) const;
  unsigned count_CurrentProfiles() const { return static_cast<unsigned>(profiles_.size()); }
  // The records in table order, for the realm master's dump.
  const std::list<HealthCheckConfigRecord, sys::StdAllocator<HealthCheckConfigRecord>>& records() const {
    return profiles_;
  }
  // The record the last request created, modified or deleted (a deletion
  // notice, action 3, kept until the next change); null when none.
  const HealthCheckConfigRecord* ServeChangedEntriesList() const { return changed_; }
  void ClearList() { changed_ = nullptr; }

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;
  // A RADIUS row stored before version 2 has the older product name in its
  // NAS identifier renamed.
  smf_err upgrade_imp() override;

 private:
  HealthCheckConfigRecord* find(const char* name);
  smf_err check(const HealthCheckConfigRecord* stored);
  smf_err refuse(unsigned field, uint8_t message);
  bool profileActive(const char* name) const;
  // Fills the record from the fields the request carries; the others keep their slots.
  void CopyTableData(HealthCheckConfigRecord& record);
  std::list<HealthCheckConfigRecord, sys::StdAllocator<HealthCheckConfigRecord>> profiles_;
  // The records by name (the key points into its record, which a list node
  // keeps in place): a realm master looks profiles up for every group.
  struct NameLess {
    bool operator()(const char* a, const char* b) const;
  };
  std::map<const char*, HealthCheckConfigRecord*, NameLess,
           sys::StdAllocator<std::pair<const char* const, HealthCheckConfigRecord*>>>
      byName_;
  HealthCheckConfigRecord deleted_;
  HealthCheckConfigRecord* changed_ = nullptr;
  std::function<bool(const char*)> inUse_;
};

// One queued profile test.
struct HealthCheckTest {
  std::string profile;
  uint32_t address = 0, port = 80;
  std::string vRouter;  // empty: the default
  uint32_t serviceGroup = 0;  // the test's one-shot group (0x40000000 and up)
  bool web = false;
  smf_Signal_t* pending = nullptr;  // a WebShcTest's request, answered by TestDone
  uint32_t requester = 0;           // a ShcTest's management process (push messages)
};

class ServerHealthCheckTest;

class ShcTestTable : public ShcTestBaseTable {
 public:
  ShcTestTable(em_Lib* agent, ServerHealthCheckTest& tests);

 protected:
  smf_err create_imp() override;

 private:
  ServerHealthCheckTest& tests_;
};

class WebShcTestTable : public WebShcTestBaseTable {
 public:
  WebShcTestTable(em_Lib* agent, ServerHealthCheckTest& tests);
  // Answers a kept request with the profile, its result text and status (0 passed, 46 failed).
  void answer(smf_Signal_t** request, const std::string& profile, const char* result, int status);

 protected:
  smf_err create_imp() override;

 private:
  ServerHealthCheckTest& tests_;
};

// The test actions and the pending tests of a realm master.
class ServerHealthCheckTest {
 public:
  static constexpr uint32_t kFirstTestGroup = 0x40000000;
  // Creates and registers ShcTest and WebShcTest; registered() false when a registration failed.
  ServerHealthCheckTest(em_Lib* agent, const ServerHealthCheckConfig& profiles);
  ~ServerHealthCheckTest();
  bool registered() const { return registered_; }

  // The test the last request queued; null when none.
  HealthCheckTest* ServeChangedEntriesList() const { return changed_; }
  void ClearList() { changed_ = nullptr; }
  // The next test group id; the realm master reads and advances it, from
  // 0xFFFFFFFF back to the first test id.
  uint32_t nextTestGroup() const { return nextGroup_; }
  void advanceTestGroup() { nextGroup_ = nextGroup_ == UINT32_MAX ? kFirstTestGroup : nextGroup_ + 1; }
  // Where the ids go on (a test id; tests start near the wrap).
  void setNextTestGroup(uint32_t id) { nextGroup_ = id < kFirstTestGroup ? kFirstTestGroup : id; }
  // The test of that group is done (status 1 passed) with an optional text:
  // answers its requester and forgets it. 1 when no test has that group, else
  // 0 when another pending test has the same profile type and vRouter, 1 otherwise.
  unsigned TestDone(uint32_t serviceGroup, uint32_t status, std::string& vRouter, const char* text);

  using Tests = std::list<HealthCheckTest, sys::StdAllocator<HealthCheckTest>>;
  const Tests& pending() const { return tests_; }

 private:
  friend class ShcTestTable;
  friend class WebShcTestTable;
  smf_err queue(HealthCheckTest test);
  em_Lib* agent_;
  const ServerHealthCheckConfig& profiles_;
  ShcTestTable cli_;
  WebShcTestTable web_;
  Tests tests_;
  HealthCheckTest* changed_ = nullptr;
  uint32_t nextGroup_ = kFirstTestGroup;
  bool registered_ = false;
};

// A row of the results process's statistics, as the statistics tables read it.
struct ShcRealServiceStats {
  std::string serviceGroup, realService;
  int status = 0;
  uint32_t lastLatency = 0, averageLatency = 0, weight = 0;
};
// What the results process knows, in its order; the tables walk it sorted by their keys.
using ShcStatsSource = std::function<const std::list<ShcRealServiceStats>&()>;

class ServerHealthCheckStatsForRSTable : public ServerHealthCheckStatsForRSBaseTable {
 public:
  ServerHealthCheckStatsForRSTable(em_Lib* agent, ShcStatsSource source);

 protected:
  smf_err get_imp() override { return answer(true); }
  smf_err next_imp() override { return answer(false); }

 private:
  // The row of the asked keys (exact) or the one after them.
  smf_err answer(bool exact);
  ShcStatsSource source_;
};

class ServerHealthCheckStatsForSGTable : public ServerHealthCheckStatsForSGBaseTable {
 public:
  ServerHealthCheckStatsForSGTable(em_Lib* agent, ShcStatsSource source);

 protected:
  smf_err get_imp() override { return answer(true); }
  smf_err next_imp() override { return answer(false); }

 private:
  // The row of the asked keys (exact) or the one after them.
  smf_err answer(bool exact);
  ShcStatsSource source_;
};

// The realm master's tables, created on its agent and registered; each member
// is null when it could not be made or registered (the others still serve).
struct ShcRealmTables {
  ServerHealthCheckConfig* config = nullptr;
  ServerHealthCheckTest* tests = nullptr;
};
ShcRealmTables shc_registerRealmTables(em_Lib* agent);
void shc_releaseRealmTables(ShcRealmTables& tables);

// The results process's statistics tables, the same way.
struct ShcResultsTables {
  ServerHealthCheckStatsForRSTable* forRS = nullptr;
  ServerHealthCheckStatsForSGTable* forSG = nullptr;
};
ShcResultsTables shc_registerResultsTables(em_Lib* agent, ShcStatsSource source);
void shc_releaseResultsTables(ShcResultsTables& tables);
