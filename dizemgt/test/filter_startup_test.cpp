// The event filters at start: the owning module ("appMgr") makes the
// configured and default filters through the broker, every other module
// applies the rows it observes and sends events once the switch row says the
// defaults exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "appmgr/module.h"
#include "dizemgt/filter_tables.h"
#include "hestrung/module.h"
#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/event_manager.h"
#include "peers/log_manager.h"
#include "peers/memory_server.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/platform_process.h"
#include "peers/smf_broker.h"

using namespace ose;
namespace fs = std::filesystem;

namespace {

// The three severities tell the default profiles apart: 7 passes none of them, 5 passes syslog and
// log, and 2 passes all four. The ids differ, so raise() can pick out its own event.
const EventRecord sev7 = evt::record(0x7E0007, 80, 7, "debug line");
const EventRecord sev5 = evt::record(0x7E0005, 80, 5, "notice line");
const EventRecord sev2 = evt::record(0x7E0002, 80, 2, "critical line");
EVENT_RECORD_UNIT(filter_test_events, &sev7, &sev5, &sev2)

struct Startup : ::testing::Test {
  // The process id and the test's name keep runs side by side from sharing a directory. The path
  // is declared before the kernel because the kernel's configuration reads it, and the kernel
  // before the peers because they are built on it.
  fs::path dir = fs::temp_directory_path() /
                 ("filtertest_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Kernel k{KernelConfig{.flash_root = dir.string(), .echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::PlatformProcess plat{k, peers::boards::talvern()};
  peers::AppManager am{k};
  peers::SmfBroker broker{k};
  peers::EventManager evm{k};
  peers::LogManager logmgr{k};

  Startup() {
    fs::create_directories(dir);
    // A rule is keyed by its profile and its own number. The switch table has no key and so holds
    // a single row.
    broker.set_key_count("filterProfileRule", 2);
    broker.set_key_count("eventFilterConfig", 0);
    // As the schema has them: profiles keyed by name, the operations granted.
    using namespace peers::smfw;
    broker.set_operations("filterProfile", kOpCreate | kOpModify | kOpRemove);
    broker.set_operations("filterProfileRule", kOpCreate | kOpModify | kOpRemove);
    broker.set_operations("eventFilterConfig", kOpModify);
    broker.set_named_keys("filterProfile", {{0x100, "filterProfile"}});
    broker.set_named_keys("filterProfileRule", {{0x100, "filterProfile"}});
    // Started last, when the broker already has its key counts, rights and named keys.
    peers::NameServer::start(k);
  }
  ~Startup() override { fs::remove_all(dir); }

  // Call it before load(), so that the text is there when the owning module starts.
  void config(const std::string& text) { std::ofstream(dir / "cfgUtil", std::ios::binary) << text; }
  // A failed ASSERT leaves this function but not the test that called it, so later checks in that
  // test still run.
  void load(const LoadModuleImage& img, const char* mgmt) {
    PROCESS ka = k.load_module(img.block, img.size, img.main);
    ASSERT_NE(ka, 0u);
    ASSERT_NE(am.start_mgmt(ka, mgmt), 0u);
    k.run();
  }
  ModuleContext* ctx(const char* module) { return static_cast<ModuleContext*>(k.module_data(module)); }
  // Raises the event in a process of the module; the masks it arrived with.
  std::vector<uint64_t> raise(const char* module, const EventRecord& rec) {
    // Drops what earlier steps delivered, so the result holds just the deliveries of this call.
    evm.clear();
    // The process is spawned in the module's own block, so genevent() works with that module's
    // context and profiles. The lambda holds the record by reference, which is sound because
    // k.run() comes before the return.
    PROCESS p = k.spawn("raiser", [&] { genevent(&rec); }, 16, k.module_block(module), false);
    start(p);
    k.run();
    std::vector<uint64_t> masks;
    // Other events may arrive in the same run, hence the test on the id. The mask is two words,
    // high one first: 0 and 5 give 0x5. An empty result means that the event was not delivered,
    // one entry that it was sent once.
    for (const peers::Reply& e : evm.events())
      if (e.u32(evt::kId) == rec.id) masks.push_back((uint64_t{e.u32(evt::kMask)} << 32) | e.u32(evt::kMask + 4));
    return masks;
  }
};

// Hestrung is loaded before the owner, so it has to pick up the profiles from rows that appear
// after its own start. Both modules must end with the same four profiles and eight rules.
TEST_F(Startup, TheOwnerMakesTheDefaultsOnceAndEveryModuleFiltersWithThem) {
  load(hestrung_image(), "HestrungMgmt");
  load(appmgr_image(), "appMgrMgmt");
  k.run_for(3000);
  ASSERT_EQ(broker.rows("filterProfile").size(), 4u);
  EXPECT_EQ(broker.rows("filterProfileRule").size(), 8u);
  ASSERT_EQ(broker.rows("eventFilterConfig").size(), 1u);
  for (const char* m : {"appMgr", "Hestrung"}) {
    ModuleContext* c = ctx(m);
    ASSERT_TRUE(c->default_filters_created && c->filter_tables_replayed) << m;
    ASSERT_NE(c->master_profile_list, nullptr);
    ASSERT_EQ(c->master_profile_list->size(), 4u) << m;
    // Counts rules over the profiles, so a row applied twice in one module would show as more than
    // 8.
    size_t rules = 0;
    for (auto& [key, p] : *c->master_profile_list) rules += p->rules().size();
    EXPECT_EQ(rules, 8u) << m;
  }
  // Profile numbers in the order made: syslog 0, trapd 1, log 2, file 3.
  for (const char* m : {"appMgr", "Hestrung"}) {
    EXPECT_TRUE(raise(m, sev7).empty()) << m;
    // 0x5 is bits 0 and 2, syslog and log. In the next check 0xF adds trapd and file, bits 1 and
    // 3.
    EXPECT_EQ(raise(m, sev5), std::vector<uint64_t>{0x5}) << m;
    EXPECT_EQ(raise(m, sev2), std::vector<uint64_t>{0xF}) << m;
  }
  FilterProfile* trapd = nullptr;
  for (auto& [key, p] : *ctx("Hestrung")->master_profile_list)
    if (p->name == "defaultTrapd") trapd = p.get();
  ASSERT_NE(trapd, nullptr);
  std::string summary;
  // The front rule is the one with the lowest number. It blocks from severity 4 upward, which is
  // why the severity 5 event misses bit 1, while severity 2 falls through to the profile's second
  // rule and passes. The summary ends in a blank.
  trapd->rules().front()->calculate_summary(summary);
  EXPECT_EQ(summary, "level<=warning ");
}

// Loads no owner, so no default filters are made. The module finishes its replay but holds its
// events until the switch row says 1; a row that says 0 must not release them.
TEST_F(Startup, AModuleThatDoesNotOwnTheTablesWaitsForTheSwitchRow) {
  load(hestrung_image(), "HestrungMgmt");
  k.run_for(3000);
  ModuleContext* c = ctx("Hestrung");
  EXPECT_TRUE(c->filter_tables_replayed);
  EXPECT_FALSE(c->default_filters_created);
  EXPECT_TRUE(raise("Hestrung", sev2).empty()) << "queued";
  // Read before the switch changes, to show that the event raised above was kept and not dropped.
  size_t queued = c->events.pending_events.size();
  EXPECT_GT(queued, 0u);
  broker.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {0}}});
  k.run();
  EXPECT_FALSE(c->default_filters_created) << "false changes nothing";
  broker.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {1}}});
  k.run();
  EXPECT_TRUE(c->default_filters_created);
  EXPECT_TRUE(c->events.pending_events.empty()) << "flushed";
  // Still no profiles here, so filter_profiles() answers with a mask of all ones and even the
  // debug event goes out.
  EXPECT_EQ(raise("Hestrung", sev7).size(), 1u) << "no profile: every event passes";
}

// Each bad line is passed over and the lines after it still count. Of the profiles, 0 and 2 are
// made, 1 has too long a name, and 4 is not reached because 3 is missing. Of the rules, 20 and 30
// are made.
TEST_F(Startup, ConfiguredFiltersSkipBadLinesAndRefuseLongNames) {
  // 65 characters are too many for a configured line, although a profile row may have a name of
  // 99.
  std::string longname(65, 'n');
  config("FILTER_PROFILE_0 \"mine 9\"\n"
         "FILTER_PROFILE_1 \"" + longname + " 10\"\n"
         "FILTER_PROFILE_2 \"other 11\"\n"
         "FILTER_PROFILE_4 \"never 12\"\n"
         "FILTER_RULE_0 \"mine 10 3 0 4 0\"\n"
         "FILTER_RULE_1 \"mine 20 0 0 12 7e0005\"\n"
         "FILTER_RULE_2 \"mine 30 1 1\"\n"
         "FILTER_RULE_3 \"mine 40 1 0 8 0\"\n"
         "FILTER_RULE_4 \"" + longname + " 50 1 1\"\n");
  load(appmgr_image(), "appMgrMgmt");
  k.run_for(3000);
  ModuleContext* c = ctx("appMgr");
  auto& m = *c->master_profile_list;
  // Keyed by name, so a profile held twice under one name would count once. The pointers are
  // borrowed from the module's list.
  std::map<std::string, const FilterProfile*> by_name;
  for (auto& [key, p] : m) by_name[p->name] = p.get();
  EXPECT_EQ(by_name.size(), 6u) << "mine, other and the four defaults";
  ASSERT_TRUE(by_name.count("mine"));
  EXPECT_FALSE(by_name.count("never")) << "the keys stop at the first gap";
  EXPECT_EQ(by_name["mine"]->index, 9u);
  const auto& rules = by_name["mine"]->rules();
  // Rule 10 has action code 3. Rule 40 has level 8 and event 0, and neither counts as a criterion.
  ASSERT_EQ(rules.size(), 2u) << "action code 3 skipped, a rule without criteria refused";
  EXPECT_EQ(rules.front()->index, 20u);
  // severity_name() shows 8 as "all", so the rule is left with its event id to choose by.
  EXPECT_EQ(rules.front()->severity, 8u) << "level 12 counts as 8";
  ASSERT_EQ(rules.front()->event_ids.size(), 1u);
  EXPECT_EQ(rules.front()->event_ids.front().id, 0x7E0005u);
  EXPECT_EQ(rules.back()->index, 30u);
  EXPECT_TRUE(rules.back()->match_all);
  size_t refused = 0;
  // The event manager has not been cleared since the start, so this counts the refusals of the
  // whole start.
  for (const peers::Reply& e : evm.events()) refused += e.u32(evt::kId) == amcpevt_filter_name_too_long.id;
  EXPECT_EQ(refused, 2u) << "one profile line and one rule line";
}

}  // namespace

namespace {

using peers::smfw::Entry;
// Sent as the operation of a request, together with the version of the row's table; the answer
// brings the row back in its new form.
constexpr ose::SIGSELECT kUpgradeSig = 0xA07;

// High byte first: 0x305 becomes 00 00 03 05.
std::vector<uint8_t> word(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// A number, the text and its NUL: named(3, "A") is 00 00 00 03 'A' 00. The tests give 0xFFFFFFFF
// as the number when they know just the name.
std::vector<uint8_t> named(uint32_t index, const std::string& name) {
  std::vector<uint8_t> b = word(index);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}
// A list of texts: the count, then each text with its NUL, length first, padded to words.
std::vector<uint8_t> texts(const std::vector<std::string>& list) {
  std::vector<uint8_t> b = word(static_cast<uint32_t>(list.size()));
  for (const std::string& t : list) {
    std::vector<uint8_t> len = word(static_cast<uint32_t>(t.size() + 1));
    b.insert(b.end(), len.begin(), len.end());
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    // Rounds the length up to a multiple of four so that the next length starts on a word. One
    // text "2000f" takes 4 for the count, 4 for the length and 6 with its NUL, 14 in all, and is
    // padded to 16.
    b.resize((b.size() + 3) & ~size_t{3}, 0);
  }
  return b;
}

// Rule rows sent by a management application to the owner, through the broker.
struct RuleRows : Startup {
  peers::MgmtApp app{k, "tester"};
  // Only the owner is loaded here, and its defaults exist when a test body begins. Tests that need
  // an observer load Hestrung themselves, and it then learns the rows by replay.
  void SetUp() override {
    load(appmgr_image(), "appMgrMgmt");
    k.run_for(3000);
    ASSERT_NE(find_in("defaultSyslog"), nullptr);
  }
  // Looks in the owner's live list on each call. The pointer ends with the profile, so fetch it
  // again after a request that may remove one.
  FilterProfile* find_in(const char* name) {
    for (auto& [key, p] : *ctx("appMgr")->master_profile_list)
      if (p->name == name) return p.get();
    return nullptr;
  }
  // The result is empty when no answer came. With `to` left at 0 the request goes by way of the
  // broker.
  std::optional<peers::MgmtAnswer> send(ose::SIGSELECT op, std::vector<Entry> fields, uint16_t flags = 0,
                                        uint32_t table_version = 0) {
    peers::MgmtRequest r{op, "filterProfileRule", 0, std::move(fields), 0, flags};
    r.table_version = table_version;
    // The broker marks no application's request as replayed: a replayed row
    // goes to the owner straight, by the broker's table id.
    ose::PROCESS to = 0;
    if (flags & peers::smfw::kReplayed)
      for (const auto& reg : broker.registrations())
        if (reg.table == r.table && !reg.observer) {
          r.table.clear();
          r.table_id = reg.table_id;
          to = reg.pid;
          break;
        }
    auto a = app.request(r, 5000, to);
    // Lets the work that follows the answer finish, so that callers can look at the stored rows
    // and the profiles at once.
    k.run();
    return a;
  }
  // The two keys and the action, without a criterion: a create needs one added, or it is refused
  // with 36. The action stays last because the refusal test takes it off with pop_back().
  static std::vector<Entry> rule(uint32_t index, int act) {
    return {{0x100, named(0xFFFFFFFF, "defaultSyslog")}, {0x101, word(index)}, {0x102, word(uint32_t(act))}};
  }
};

TEST_F(RuleRows, CombinedSelectors) {
  // The number packs the switch above the low byte and the router in it: 0x305 is switch 3 and
  // router 5. In 0x300 the zero low byte leaves the router open. 0xFFFFFFFF gives no numbers,
  // which is accepted with "<all>" but refused with 35 when the text has names.
  struct Case {
    uint32_t number;
    const char* text;
    uint32_t error;
    uint32_t vs;
    const char* vs_name;
    uint32_t vr;
    const char* vr_name;
  } cases[] = {
      {0x305, "A:B", 0, 3, "A", 5, "B"},
      {0x300, "A", 0, 3, "A", 0xFFFFFFFF, "All"},
      {0xFFFFFFFF, "<all>", 0, 0xFFFFFFFF, "All", 0xFFFFFFFF, "All"},
      {0xFFFFFFFF, "A:B", 35, 0, nullptr, 0, nullptr},  // a router by name alone is not resolved
  };
  uint32_t index = 1;
  for (const Case& c : cases) {
    auto fields = rule(index, FILTER_PASS);
    fields.push_back({0x104, named(c.number, c.text)});
    // A level gives the row a criterion of its own, so the outcome turns on the selector alone.
    fields.push_back({0x109, word(4)});
    auto a = send(peers::smfw::kCreate, fields);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->error, c.error) << c.text;
    // The number goes up for refused rows too, so each case has a rule number of its own.
    FilterRule* r = find_in("defaultSyslog")->get_rule(index++);
    if (c.error) {
      EXPECT_EQ(r, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_EQ(r->vSwitch.index, c.vs) << c.text;
    // Null and empty names count as the same here. For an open switch the expected name is empty,
    // not the "All" in the table.
    EXPECT_STREQ(r->vSwitch.name() ? r->vSwitch.name() : "", c.vs == 0xFFFFFFFF ? "" : c.vs_name) << c.text;
    EXPECT_EQ(r->vRouter.index, c.vr) << c.text;
  }
}

// Runs in order on one profile: first the checks on match all, then duplicates, a modify, and last
// the upgrade of version-1 rows. Each part uses its own rule numbers, so a rule kept by one does
// not disturb the next.
TEST_F(RuleRows, ChecksDuplicatesAndUpgrade) {
  auto all_and_level = rule(50, FILTER_PASS);
  all_and_level.push_back({0x103, {1}});
  all_and_level.push_back({0x109, word(4)});
  auto a = send(peers::smfw::kCreate, all_and_level);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 36u) << "match all with a level";
  // The answer gives the reason beside the error: message 1 is the one for criteria that do not
  // fit together.
  ASSERT_NE(a->find(2), nullptr);
  EXPECT_EQ(a->find(2)->value, word(1));
  auto all = rule(50, FILTER_PASS);
  all.push_back({0x103, {1}});
  // Selectors named "All", in either case, choose nothing, so they do not clash with match all as
  // the level did.
  all.push_back({0x105, named(0xFFFFFFFF, "All")});
  all.push_back({0x106, named(0xFFFFFFFF, "all")});
  EXPECT_EQ(send(peers::smfw::kCreate, all)->error, 0u);
  // A replay may bring a row the owner already has, so the duplicate is answered with 0; the same
  // row as a plain create gets 38.
  EXPECT_EQ(send(peers::smfw::kCreate, all, peers::smfw::kReplayed)->error, 0u) << "a replayed duplicate";
  EXPECT_EQ(send(peers::smfw::kCreate, all)->error, 38u) << "a duplicate create";
  // Counted over the list because get_rule() would find the first rule 50 and hide a second.
  size_t fifty = 0;
  for (const auto& r : find_in("defaultSyslog")->rules()) fifty += r->index == 50;
  EXPECT_EQ(fifty, 1u);
  // An empty name without a number is no criterion either, so this rule has none.
  auto only_null = rule(51, FILTER_PASS);
  only_null.push_back({0x105, named(0xFFFFFFFF, "")});
  EXPECT_EQ(send(peers::smfw::kCreate, only_null)->error, 36u);
  // A modify of the action alone keeps the criteria and turns the summary round.
  auto block = rule(90, FILTER_PASS);
  // The row has just the keys and the action. Level 7 stays from the stored rule, so as a pass
  // rule it reads "level>=debug ".
  EXPECT_EQ(send(peers::smfw::kModify, block)->error, 0u);
  std::string summary;
  find_in("defaultSyslog")->get_rule(90)->calculate_summary(summary);
  EXPECT_EQ(summary, "level>=debug ");

  // Version-1 rows gain the combined selector.
  auto v1 = rule(60, FILTER_PASS);
  v1.push_back({0x105, named(3, "A")});
  v1.push_back({0x106, named(5, "B")});
  a = send(kUpgradeSig, v1, 0, 1);
  ASSERT_TRUE(a && a->error == 0);
  ASSERT_NE(a->find(0x104), nullptr);
  // Switch 3 and router 5 give 3 * 256 + 5 = 0x305, and the names are joined by a colon.
  EXPECT_EQ(a->find(0x104)->value, named(0x305, "A:B"));
  auto v1_bare = rule(61, FILTER_PASS);
  a = send(kUpgradeSig, v1_bare, 0, 1);
  ASSERT_TRUE(a && a->error == 0);
  // Without selectors the upgrade writes the open form. It does not ask for a criterion, as a
  // create does.
  EXPECT_EQ(a->find(0x104)->value, named(0xFFFFFFFF, "<All>"));
  auto v1_unresolved = rule(62, FILTER_PASS);
  v1_unresolved.push_back({0x105, named(0xFFFFFFFF, "A")});
  // A switch known by name alone has no number to pack, so the version-1 row is refused. The same
  // row marked version 2 is not converted and gets through.
  EXPECT_EQ(send(kUpgradeSig, v1_unresolved, 0, 1)->error, 36u);
  EXPECT_EQ(send(kUpgradeSig, v1_unresolved, 0, 2)->error, 0u) << "a version-2 row is left alone";
  // Numbered but unnamed selectors (an index without its text), as any
  // management application may have stored them.
  struct Unnamed {
    // The selectors go in as 0x105 for the switch and 0x106 for the router; what comes back as
    // 0x104 must equal the combined bytes. The colon stands whenever a router is given, even
    // between two missing names, while a switch alone gives 0x300 and an empty text.
    std::vector<Entry> selectors;
    std::vector<uint8_t> combined;
  } unnamed[] = {
      {{{0x105, word(3)}, {0x106, word(5)}}, named(0x305, ":")},
      {{{0x105, word(3)}, {0x106, named(5, "B")}}, named(0x305, ":B")},
      {{{0x105, named(3, "A")}, {0x106, word(5)}}, named(0x305, "A:")},
      {{{0x105, word(3)}}, named(0x300, "")},
  };
  uint32_t index = 63;
  for (const Unnamed& u : unnamed) {
    auto row = rule(index++, FILTER_PASS);
    row.insert(row.end(), u.selectors.begin(), u.selectors.end());
    a = send(kUpgradeSig, row, 0, 1);
    ASSERT_TRUE(a && a->error == 0) << index;
    ASSERT_NE(a->find(0x104), nullptr);
    EXPECT_EQ(a->find(0x104)->value, u.combined) << index;
  }
  // Entries that end after their number must not bring down the owner's process.
  EXPECT_TRUE(k.alive(ctx("appMgr")->dize_pid));
}

// A refused row leaves the profiles and the stored rows as they were, and the
// answer names the message and the field at fault.
TEST_F(RuleRows, RefusalsNameTheMessageAndTheFieldAndChangeNothing) {
  constexpr uint32_t kNone = 0;
  // In the cases, 35 is a field that is missing or cannot be used, 36 is criteria that are absent
  // or clash, and 37 is a rule that is not held. The message and the field are given just where
  // the answer is expected to have them.
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    uint32_t rule;
    std::vector<Entry> extra;
    uint32_t error, message, field_in_error;  // message and field 0: none expected
    // Set to false by one case alone, which sends the row without its action.
    bool has_action = true;
  } cases[] = {
      {"an id with a letter past f", peers::smfw::kCreate, 1, {{0x108, texts({"2000f", "2000g"})}}, 35, 2,
       filterProfileRuleTable::f_event},
      {"nine digits", peers::smfw::kCreate, 2, {{0x108, texts({"123456789"})}}, 35, 2, filterProfileRuleTable::f_event},
      {"an empty text", peers::smfw::kCreate, 3, {{0x108, texts({""})}}, 35, 2, filterProfileRuleTable::f_event},
      {"a sign", peers::smfw::kCreate, 4, {{0x108, texts({"-1"})}}, 35, 2, filterProfileRuleTable::f_event},
      {"digits after a blank", peers::smfw::kCreate, 5, {{0x108, texts({"20 0f"})}}, 35, 2,
       filterProfileRuleTable::f_event},
      {"a switch by name alone", peers::smfw::kCreate, 6, {{0x105, named(0xFFFFFFFF, "blue")}}, 35, 4,
       filterProfileRuleTable::f_vSwitch},
      {"a router by name alone", peers::smfw::kCreate, 7,
       {{0x105, named(3, "blue")}, {0x106, named(0xFFFFFFFF, "red")}}, 35, 5, filterProfileRuleTable::f_vRouter},
      {"no criterion", peers::smfw::kCreate, 8, {{0x103, {0}}}, 36, 1, kNone},
      {"no action", peers::smfw::kCreate, 9, {{0x109, word(4)}}, 35, kNone, kNone, false},
      {"a bad id in a modify", peers::smfw::kModify, 90, {{0x108, texts({"7e0005", "x"})}}, 35, 2,
       filterProfileRuleTable::f_event},
      {"match all on a level rule", peers::smfw::kModify, 90, {{0x103, {1}}}, 36, 1, kNone},
      {"a modify of a rule not held", peers::smfw::kModify, 95, {{0x109, word(4)}}, 37, kNone, kNone},
      {"a remove of a rule not held", peers::smfw::kDelete, 95, {}, 37, kNone, kNone},
  };
  auto stored = [&] { return broker.rows("filterProfileRule").size(); };
  size_t rows_before = stored();
  std::string summary_before;
  // Rule 90 is the target of two refused modifies, one with a good id before the bad one and one
  // whose match all clashes with the stored level. Its summary is compared at the end, so a
  // half-applied change would show.
  find_in("defaultSyslog")->get_rule(90)->calculate_summary(summary_before);
  for (const Case& c : cases) {
    auto fields = rule(c.rule, FILTER_BLOCK);
    // Works because rule() puts the action last; the case's own fields are added after this.
    if (!c.has_action) fields.pop_back();
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    auto a = send(c.op, fields);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->error, c.error) << c.what;
    // The entry's value, or "none".
    auto value_of = [&](uint32_t tag) {
      const Entry* e = a->find(tag);
      return e && e->value.size() == 4 ? std::to_string(ose::wire::get32(e->value.data(), 0)) : "none";
    };
    auto wanted = [](uint32_t v) { return v ? std::to_string(v) : "none"; };
    EXPECT_EQ(value_of(peers::smfw::kMessageTag), wanted(c.message)) << c.what;
    EXPECT_EQ(value_of(peers::smfw::kFieldErrorTag), wanted(c.field_in_error)) << c.what;
    // The modify cases are left out because rule 90 exists and has to stay.
    if (c.op == peers::smfw::kCreate) {
      EXPECT_EQ(find_in("defaultSyslog")->get_rule(c.rule), nullptr) << c.what;
    }
    EXPECT_EQ(stored(), rows_before) << c.what;
  }
  std::string summary;
  find_in("defaultSyslog")->get_rule(90)->calculate_summary(summary);
  EXPECT_EQ(summary, summary_before) << "the refused modifies left rule 90 alone";
  EXPECT_EQ(find_in("defaultSyslog")->rules().size(), 2u);

  // Both forms of a good id; the rule holds them in order.
  auto good = rule(10, FILTER_BLOCK);
  // One id in plain hex and one with the 0x prefix; both are read as hex, in the order given.
  good.push_back({0x108, texts({"2000f", "0x7E0005"})});
  auto a = send(peers::smfw::kCreate, good);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  FilterRule* r = find_in("defaultSyslog")->get_rule(10);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->event_ids.size(), 2u);
  EXPECT_EQ(r->event_ids.front().id, 0x2000Fu);
  EXPECT_EQ(r->event_ids.back().id, 0x7E0005u);
  EXPECT_EQ(stored(), rows_before + 1);
}

// The owner removes a profile's stored rules with it; every module drops it.
TEST_F(RuleRows, RemovingAProfileRemovesItsStoredRules) {
  // Loaded after the defaults were made, so this module gets profiles, rules and the switch row
  // from the replay alone.
  load(hestrung_image(), "HestrungMgmt");
  k.run_for(3000);
  auto has_syslog = [&](const char* module) {
    for (auto& [key, p] : *ctx(module)->master_profile_list)
      if (p->name == "defaultSyslog") return true;
    return false;
  };
  ASSERT_TRUE(has_syslog("Hestrung"));
  EXPECT_EQ(raise("Hestrung", sev5), std::vector<uint64_t>{0x5}) << "ready through the replayed switch row";
  // The name is enough to remove a profile; the number is left open.
  peers::MgmtRequest r{peers::smfw::kDelete, "filterProfile", 0, {{0x100, named(0xFFFFFFFF, "defaultSyslog")}}};
  auto a = app.request(r);
  k.run();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  EXPECT_EQ(broker.rows("filterProfile").size(), 3u);
  EXPECT_EQ(broker.rows("filterProfileRule").size(), 6u) << "rules 90 and 100 of defaultSyslog went";
  // The first field of a stored rule row is its profile key. It has the number the profile got, 0
  // for defaultSyslog, and not the 0xFFFFFFFF used in requests.
  for (const auto& row : broker.rows("filterProfileRule"))
    EXPECT_NE(row.front().value, named(0, "defaultSyslog"));
  EXPECT_FALSE(has_syslog("appMgr"));
  EXPECT_FALSE(has_syslog("Hestrung"));
  // Bit 0 went with the profile, so 0x5 becomes 0x4.
  EXPECT_EQ(raise("Hestrung", sev5), std::vector<uint64_t>{0x4}) << "only defaultLog passes it now";
}

// A profile created without a number gets the broker's: the one its stored row
// has, else the lowest no stored profile holds; owner and observers filter
// with that bit.
TEST_F(RuleRows, TheBrokerNumbersAProfileCreatedWithoutANumber) {
  load(hestrung_image(), "HestrungMgmt");
  k.run_for(3000);
  auto create = [&](const char* table, std::vector<Entry> fields) {
    auto a = app.request({peers::smfw::kCreate, table, 0, std::move(fields)});
    k.run();
    return a;
  };
  // A signed 64-bit result leaves room for -1, "not held", beside the whole range of profile
  // numbers.
  auto profile_number = [&](const char* module, const char* name) -> int64_t {
    for (auto& [key, p] : *ctx(module)->master_profile_list)
      if (p->name == name) return p->index;
    return -1;
  };
  auto a = create("filterProfile", {{0x100, named(0xFFFFFFFF, "mine")}});
  ASSERT_TRUE(a && a->error == 0);
  ASSERT_NE(a->find(0x100), nullptr);
  EXPECT_EQ(a->find(0x100)->value, named(4, "mine")) << "the defaults hold 0 to 3";
  for (const char* m : {"appMgr", "Hestrung"}) EXPECT_EQ(profile_number(m, "mine"), 4) << m;
  // Blocks severity 5 and above, passes the rest: bit 4 follows.
  std::vector<uint8_t> rule_profile = named(0xFFFFFFFF, "mine");
  a = create("filterProfileRule",
             {{0x100, rule_profile}, {0x101, word(10)}, {0x102, word(FILTER_BLOCK)}, {0x109, word(5)}});
  ASSERT_TRUE(a && a->error == 0);
  a = create("filterProfileRule", {{0x100, rule_profile}, {0x101, word(20)}, {0x102, word(FILTER_PASS)}, {0x103, {1}}});
  ASSERT_TRUE(a && a->error == 0);
  for (const char* m : {"appMgr", "Hestrung"}) {
    // Severity 5 meets rule 10, which blocks from 5 upward, so bit 4 stays clear. Severity 2 does
    // not match rule 10 and goes on to rule 20, which passes everything: 0xF with bit 4 is 0x1F.
    EXPECT_EQ(raise(m, sev5), std::vector<uint64_t>{0x5}) << m << ": mine blocks it";
    EXPECT_EQ(raise(m, sev2), std::vector<uint64_t>{0x1F}) << m << ": mine passes it";
  }
  // A name already stored keeps its number; a number given up is taken again.
  a = create("filterProfile", {{0x100, named(0xFFFFFFFF, "defaultLog")}});
  ASSERT_TRUE(a && a->error == 0);
  EXPECT_EQ(a->find(0x100)->value, named(2, "defaultLog"));
  ASSERT_EQ(app.request({peers::smfw::kDelete, "filterProfile", 0, {{0x100, named(0xFFFFFFFF, "defaultTrapd")}}})->error,
            0u);
  k.run();
  a = create("filterProfile", {{0x100, named(0xFFFFFFFF, "later")}});
  ASSERT_TRUE(a && a->error == 0);
  // Removing defaultTrapd freed 1, and 0, 2, 3 and 4 are still held, so 1 is the lowest free
  // number.
  EXPECT_EQ(a->find(0x100)->value, named(1, "later"));
  for (const char* m : {"appMgr", "Hestrung"}) EXPECT_EQ(profile_number(m, "later"), 1) << m;
  // Four defaults and "mine", less defaultTrapd, plus "later".
  EXPECT_EQ(broker.rows("filterProfile").size(), 5u);
}

// A profile name fills at most its 99-character field: a longer one is refused
// and nothing is kept; one of 99 gets rules and is removed by its name.
TEST_F(RuleRows, AProfileNameLongerThanItsFieldIsRefused) {
  auto request = [&](ose::SIGSELECT op, const char* table, std::vector<Entry> fields) {
    auto a = app.request({op, table, 0, std::move(fields)});
    k.run();
    return a;
  };
  size_t stored = broker.rows("filterProfile").size();
  const std::string too_long(FilterProfile::kMaxName + 1, 'p');
  auto a = request(peers::smfw::kCreate, "filterProfile", {{0x100, named(0xFFFFFFFF, too_long)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 35u);
  EXPECT_EQ(broker.rows("filterProfile").size(), stored);
  // The FilterProfile constructor cuts a name to 99 characters, so a profile made from the long
  // name would be found under the cut one. Looking for that shows the row was refused before it
  // was kept.
  EXPECT_EQ(find_in(too_long.substr(0, FilterProfile::kMaxName).c_str()), nullptr);
  const std::string longest(FilterProfile::kMaxName, 'p');
  // Exactly 99 characters must work all the way: the create, a rule that names the profile, the
  // lookup and the removal.
  ASSERT_EQ(request(peers::smfw::kCreate, "filterProfile", {{0x100, named(0xFFFFFFFF, longest)}})->error, 0u);
  a = request(peers::smfw::kCreate, "filterProfileRule",
              {{0x100, named(0xFFFFFFFF, longest)}, {0x101, word(10)}, {0x102, word(FILTER_PASS)}, {0x109, word(5)}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  ASSERT_NE(find_in(longest.c_str()), nullptr);
  EXPECT_NE(find_in(longest.c_str())->get_rule(10), nullptr);
  EXPECT_EQ(request(peers::smfw::kDelete, "filterProfile", {{0x100, named(0xFFFFFFFF, longest)}})->error, 0u);
  EXPECT_EQ(find_in(longest.c_str()), nullptr);
  EXPECT_EQ(broker.rows("filterProfile").size(), stored);
}

// The tables grant no reads: the broker answers them from the stored rows,
// finding a profile by its name whatever number the request gives.
TEST_F(RuleRows, ReadsAreAnsweredFromTheStoredRows) {
  peers::MgmtRequest get{peers::smfw::kGet, "filterProfile", 0, {{0x100, named(0xFFFFFFFF, "defaultLog")}}};
  auto a = app.request(get);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0u);
  ASSERT_NE(a->find(0x100), nullptr);
  EXPECT_EQ(a->find(0x100)->value, named(2, "defaultLog")) << "as stored, with its number";
  // A walk: the rows in key order, profiles by name, then rule numbers.
  std::vector<std::pair<std::string, uint32_t>> walked;
  // Without key fields the walk starts at the first row.
  peers::MgmtRequest next{peers::smfw::kNext, "filterProfileRule"};
  // The limit ends a walk that does not move on. Eight rows and the closing 37 take nine requests.
  for (int n = 0; n < 20; ++n) {
    a = app.request(next);
    ASSERT_TRUE(a);
    if (a->error == 37) break;
    ASSERT_EQ(a->error, 0u);
    const Entry* p = a->find(0x100);
    const Entry* r = a->find(0x101);
    // More than four bytes means that there is text after the number, and the text is read from
    // offset 4 below.
    ASSERT_TRUE(p && r && p->value.size() > 4);
    walked.emplace_back(reinterpret_cast<const char*>(p->value.data() + 4), ose::wire::get32(r->value.data(), 0));
    // The keys just received say where the next request goes on.
    next.fields = {*p, *r};
  }
  EXPECT_EQ(walked, (std::vector<std::pair<std::string, uint32_t>>{{"defaultFile", 130},
                                                                   {"defaultFile", 200},
                                                                   {"defaultLog", 90},
                                                                   {"defaultLog", 100},
                                                                   {"defaultSyslog", 90},
                                                                   {"defaultSyslog", 100},
                                                                   {"defaultTrapd", 90},
                                                                   {"defaultTrapd", 100}}));
  // A walk filter: only the rows that hold its values.
  std::vector<uint8_t> query = peers::smfw::encode({{0x102, word(FILTER_PASS)}});
  // Replaces the keys of the last row, so the walk begins again from the start, now with a
  // condition on the action. The first match is rule 200: defaultFile's rule 130 comes earlier in
  // key order but does not pass.
  next.fields = {{peers::smfw::kQueryTag, query}};
  a = app.request(next);
  ASSERT_TRUE(a && a->error == 0);
  EXPECT_EQ(a->find(0x101)->value, word(200));
  // The switch table has no key, so the request needs no fields. The stored value 1 says that the
  // defaults exist.
  EXPECT_EQ(app.request({peers::smfw::kGet, "eventFilterConfig"})->find(0x100)->value, std::vector<uint8_t>{1});
}

}  // namespace
