#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "chassis_vext.h"
#include "address_console.h"
#include "console.h"
#include "ose/wire.h"
#include "peers/if_names.h"
#include "peers/recorder.h"

namespace {

// A file of this test run's own: other builds run the same tests at the same time.
std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid()) + ".txt";
}

struct BoardRun {
  int status;
  std::string out, err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the main program with `script` on its standard input; its exit status,
// its standard output and, unless `merged`, its standard error apart.
BoardRun run_board(const std::string& script, const std::string& args = "", bool merged = false,
                   const std::string& under = "") {
  std::string path = scratch(std::string("console_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string errors = path + ".err";
  std::ofstream(path) << script;
  std::string cmd = under + std::string(CHASSIS) + " " + args + " < " + path + (merged ? " 2>&1" : " 2> " + errors);
  FILE* p = popen(cmd.c_str(), "r");
  BoardRun r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!merged) r.err = read_file(errors);
  std::remove(errors.c_str());
  return r;
}

// Its output with the diagnostics in their places; `status` is the exit status expected.
std::string run_chassis(const std::string& script, const std::string& args = "", int status = 0,
                        const std::string& under = "") {
  BoardRun r = run_board(script, args, true, under);
  EXPECT_EQ(r.status, status);
  return r.out;
}

// The console's part of the output: from the first prompt on.
std::string answers(const std::string& out) {
  size_t at = out.find("smf> ");
  size_t end = out.find("\ndebug ring");
  return at == std::string::npos ? "" : out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(ConsoleScript, OperationsOnTheBoardsTableAnswerInWords) {
  std::string out = run_chassis(
      "tables\n"
      "fields chassisNote\n"
      "create chassisNote name=fan text=\"fan 2 is loud\" level=warning\n"
      "create chassisNote name=psu text=ok pinned=true\n"
      "create chassisNote name=fan\n"
      "get chassisNote name=fan\n"
      "modify chassisNote name=fan level=alarm\n"
      "next chassisNote name=fan\n"
      "walk chassisNote\n"
      "remove chassisNote name=psu\n"
      "get chassisNote name=psu\n"
      "create chassisNote name=long text=\"" + std::string(81, 'x') + "\"\n"
      "get chassisNote name=fan level=3\n"
      "modify chassisNote name=fan level=loud\n"
      "get noSuchTable name=x\n"
      "frobnicate\n"
      "quit\n"
      "get chassisNote name=fan\n",
      "", 1);
  EXPECT_EQ(answers(out),
            "smf> tables\n"
            "chassisNote  (get next create modify remove)  Operators' notes on the board\n"
            "if_stat  (get next)  Interfaces Table Stats\n"
            "if_cfg  (create modify remove)  Interfaces Table Config\n"
            "ifRcvAddress  (get next)  ifRcvAddress Table\n"
            "if_conn_map  (get next)  Interfaces connection mapping\n"
            "if_stack_cfg  (create remove)  Interface Stack Config Table\n"
            "if_stack_status  (get next)  Interface Stack Status Table\n"
            "if_stack_map  (get next)  Interface Stack Mappings\n"
            "if_stack_dnlinks  (get next)  Layer Downlink List\n"
            "if_stack_connect  (create)  Connect Layer Interfaces\n"
            "if_stack_disconnect  (create)  Disconnect Layer Interface\n"
            "dot3Coll  (get next)  dot3Coll Table--not supported\n"
            "dot3Stats  (get next)  Transmit and receive statistics\n"
            "dot3PortConfig  (create modify remove)  Port configuration table\n"
            "etherRXStats  (get next)  Extended receive statistics\n"
            "etherTXStats  (get next)  Extended transmit statistics\n"
            "portConfigOper  (get next)  Port configuration and status\n"
            "ethMgmtConfig  (modify)  Ethernet management port configuration\n"
            "ethMgmtOper  (get)  Ethernet management port status\n"
            "PortRtrMACConfig  (create modify remove)  Port router MAC configuration table\n"
            "PortMirrorConfig  (create modify remove)  Port mirror configuration table\n"
            "PortCopyConfig  (get next create modify remove)  Port copy configuration table\n"
            "PortMirrorAvailable  (get)  Ports available for port mirroring\n"
            "dataSourceCaps  (get next)  Data source capabilities table\n"
            "PortMirrorStatus  (get next)  Port mirror status table\n"
      "lagId  (create remove)  LAG Id Table: used to create and delete LAGs\n"
      "lagCfg  (create modify remove)  LAG Configuration Table\n"
      "lagStatus  (get next)  LAG Status Table\n"
      "lagIfCfg  (create modify remove)  LAG interface Config Table\n"
      "lagIfStatus  (get next)  LAG Interface Status\n"
      "lagAddPort  (create remove)  LAG Interface Add Table\n"
            "ipCfg  (modify)  IP Config\n"
            "ipStatus  (get)  IP Status\n"
            "ipCtrs  (get)  IP Counters\n"
            "ipIfAdd  (create remove)  IP Add Interface Table\n"
            "ipIfCfg  (create remove)  IP Interface Config\n"
            "ipIfStatus  (get next)  IP Interface Status\n"
            "ipIfAddr  (create modify remove)  IP Interface Address\n"
            "ipRedirectTraffic  (-)  IP Redirected Traffic\n"
            "ipDosAttackCtrs  (get)  IP DOS attack Counters\n"
            "ipAddrMib  (get next)  IP Address Table\n"
            "ipResolver  (get create modify remove)  Hidden table to resolve vRouter ID to name\n"
            "ipPing  (create)  IP Ping\n"
            "ipTraceRt  (create)  IP TraceRoute\n"
            "webIpPing  (create)  IP Ping\n"
            "webIpTraceRt  (create)  IP TraceRoute\n"
            "systemPing  (create)  System Level IP Ping\n"
            "systemWebPing  (create)  System Level IP Ping\n"
            "icmp_cfg  (modify)  ICMP Configuration\n"
            "icmp_stats  (get)  ICMP Group\n"
            "ip_arp_dynamic  (get next)  IP ARP Table\n"
            "ip_arp_static  (create modify remove)  Static ARP configuration\n"
            "ip_arp_stats  (get next)  IP ARP Statistics\n"
            "ip_arp_settings  (create modify remove)  ARP configuration\n"
            "arp_flush  (create)  Flush an ARP entry\n"
            "ip_acl_rule_cfg  (create modify remove)  IP Access Control List Rules\n"
            "ip_acl_rule_status  (get next)  IP Access Control List Rule Status\n"
            "ip_acl_cfg  (create modify remove)  IP Access Control List Config Table\n"
            "ip_acl_status  (get next)  IP Access Control List Status Table\n"
            "ip_if_acl_cfg  (create modify remove)  IP Interface Access Control List Config Table\n"
            "ip_if_acl_status  (get next)  IP Interface Access Control List Status Table\n"
            "ip_if_acl_rule_status  (get next)  IP Interface Access Group Rule Status\n"
            "filterProfile  (create modify remove)  Event filter profiles; a profile's number is its bit in an event's "
            "destination mask\n"
            "filterProfileRule  (create modify remove)  The rules of a profile, asked in ascending rule number\n"
            "eventFilterConfig  (modify)  Whether the default filters have been made\n"
            "embmgt_status  (get next)  The agent's state and counters, one row per process\n"
            "embmgt_regtable  (get next)  The agent's registrations\n"
            "embmgt_replayrequests  (get next)  The agent's queued replay requests\n"
            "embmgt_startup_prof_cfg  (create modify remove)  Replay durations reported at start-up\n"
            "vlanId  (create remove)  VLAN Id Table: used to create and delete VLANs\n"
            "vlanCfg  (create modify remove)  VLAN Configuration\n"
            "vlanStatus  (get next)  VLAN Status\n"
            "vlanStats  (get next)  VLAN statistics\n"
            "vlanStaticAddrs  (create modify remove)  VLAN Static MAC Addresses\n"
            "vlanAddrs  (get next)  VLAN Mac Addresses\n"
            "vlanIfCfg  (create modify remove)  VLAN Interface Config\n"
            "vlanIfStatus  (get next)  VLAN Interface Status\n"
            "vlanIfStats  (get next)  VLAN Interface Statistics\n"
            "vlanIfAdd  (create remove)  VLAN Interface Add\n"
            "vlanAddressFlush  (create)  Address Table Flush\n"
            "VLANStpOper  (get next)  VLAN Stp Operational Table\n"
            "VLANStpConfig  (create modify remove)  VLAN Stp Configuration Table\n"
            "VLANStpInterfaceOper  (get next)  VLAN Stp Interface Operational Table\n"
            "VLANStpInterfaceConfig  (create modify remove)  VLAN Stp Interface Configuration Table\n"
            "subscriberConfig  (create modify remove)  Virtual switch configuration\n"
            "subscriberStatistics  (get next)  Virtual switch statistics\n"
            "loadRecords  (get next create modify remove)  Load records of the virtual switches\n"
            "loadRecordsStats  (get next)  Load record statistics\n"
            "realmConfig  (create modify remove)  Virtual router configuration\n"
            "realmStatistics  (get next)  Virtual router statistics\n"
            "systemRealmConfig  (get next)  Virtual routers of every virtual switch\n"
            "flashResource  (modify)  Flash given to a virtual switch\n"
            "portBandwidthResource  (create modify remove)  Port bandwidth given to a virtual switch\n"
            "portBandwidthDynamic  (get next)  Port bandwidth counters of a virtual switch\n"
            "serviceEngineBandwidthResource  (create modify remove)  Service-engine bandwidth given to a virtual switch\n"
            "systemFlashResource  (get next)  Flash of every virtual switch\n"
            "systemPortBandwidthResource  (get next)  Port bandwidth of every virtual switch\n"
            "systemServiceEngineBandwidthResource  (get next)  Service-engine bandwidth of every virtual switch\n"
            "systemVlan  (create remove)  System-wide VLAN names\n"
            "systemPortBandwidthDynamic  (get next)  Port bandwidth counters of every virtual switch\n"
            "ServerHealthCheckType  (create modify remove)  Server health check profiles\n"
            "ServerHealthCheckStatsForRS  (get next)  Health check statistics of the real services\n"
            "ServerHealthCheckStatsForSG  (get next)  Health check statistics of the real services of the service "
            "groups\n"
            "ShcTest  (create)  Health check profile test\n"
            "WebShcTest  (create)  Health check profile test\n"
            "VirtualRouterConfig  (create modify remove)  Virtual router configuration\n"
            "VirtualRouterStatus  (get next)  Virtual router status\n"
            "VirtualRouterStats  (get next)  Virtual router statistics\n"
            "VrrpProtocolStatus  (get)  VRRP status\n"
            "VrrpProtocolConfig  (modify)  VRRP configuration\n"
            "VrrpStats  (get)  VRRP statistics\n"
            "AssoIpAddr  (get next create remove)  Virtual addresses of the running routers\n"
            "sysVirtualRouterStatus  (get next)  The virtual routers of every virtual router process\n"
            "tcp  (get)  TCP counters and settings\n"
            "tcpConn  (get next)  TCP connections and listeners\n"
            "udp  (get)  UDP counters\n"
            "udpConn  (get next)  UDP sockets by local address and port\n"
            "smf> fields chassisNote\n"
            "name  key  text  the note's name\n"
            "text  write  text  what it says\n"
            "level  write  enumeration: info warning alarm  how much it matters\n"
            "pinned  write  true/false  kept at the top\n"
            "smf> create chassisNote name=fan text=\"fan 2 is loud\" level=warning\n"
            "ok\n"
            "smf> create chassisNote name=psu text=ok pinned=true\n"
            "ok\n"
            "smf> create chassisNote name=fan\n"
            "line 5: error 38: the row already exists\n"
            "smf> get chassisNote name=fan\n"
            "chassisNote name=fan text=\"fan 2 is loud\" level=warning pinned=false\n"
            "smf> modify chassisNote name=fan level=alarm\n"
            "ok\n"
            "smf> next chassisNote name=fan\n"
            "chassisNote name=psu text=ok level=info pinned=true\n"
            "smf> walk chassisNote\n"
            "chassisNote name=board text=\"built-in default configuration\" level=info pinned=true\n"
            "chassisNote name=fan text=\"fan 2 is loud\" level=alarm pinned=false\n"
            "chassisNote name=psu text=ok level=info pinned=true\n"
            "smf> remove chassisNote name=psu\n"
            "ok\n"
            "smf> get chassisNote name=psu\n"
            "line 11: error 37: no such row: chassisNote name=psu\n"
            "smf> create chassisNote name=long text=\"" + std::string(81, 'x') + "\"\n"
            "line 12: error 35: refused: A note's text is at most 80 characters. (in text)\n"
            "smf> get chassisNote name=fan level=3\n"
            "line 13: 'level' is not a key field of chassisNote\n"
            "smf> modify chassisNote name=fan level=loud\n"
            "line 14: bad value 'loud' for level (enumeration: info warning alarm)\n"
            "smf> get noSuchTable name=x\n"
            "line 15: unknown table 'noSuchTable'\n"
            "smf> frobnicate\n"
            "line 16: unknown command 'frobnicate' (try help)\n"
            "smf> quit\n");
  EXPECT_NE(out.find("chassis: console ended"), std::string::npos);
}

TEST(ConsoleScript, TheModulesServeTheirSchemaDocuments) {
  std::string a = answers(run_chassis("documents GarnivoMgmt\ndocuments OmbrelMgmt\ndocuments nobody\nquit\n", "", 1));
  EXPECT_NE(a.find("smf> documents GarnivoMgmt\nGarnivoMgmt: ifTable.vext ("), std::string::npos) << a;
  EXPECT_NE(a.find(" bytes) ifStack.vext ("), std::string::npos) << a;
  EXPECT_NE(a.find(" bytes) ether.vext ("), std::string::npos) << a;
  EXPECT_NE(a.find(" bytes) ethLag.vext ("), std::string::npos) << a;
  EXPECT_NE(a.find(" bytes) ip.vext ("), std::string::npos) << a;
  EXPECT_LT(a.find(" ethLag.vext ("), a.find(" ip.vext (")) << a;
  EXPECT_LT(a.find(" ip.vext ("), a.find(" vlan.vext (")) << a;
  EXPECT_NE(a.find(" bytes) icmp.vext ("), std::string::npos) << a;
  EXPECT_LT(a.find(" ip.vext ("), a.find(" icmp.vext (")) << a;
  EXPECT_NE(a.find(" bytes) arp.vext ("), std::string::npos) << a;
  EXPECT_LT(a.find(" arp.vext ("), a.find(" ip_acl.vext (")) << a;
  EXPECT_NE(a.find("smf> documents OmbrelMgmt\nOmbrelMgmt: shc.vext ("), std::string::npos) << a;
  EXPECT_NE(a.find("smf> documents nobody\nline 3: no such management process\n"), std::string::npos) << a;
}

// The stored rows without those every start makes: the event filters, the
// ports' configuration rows, and the management router's own interface on
// the management port (ethMgmt.2, 0x72000000) with its stored address and
// the redirect address it gives the router.
std::string without_filters(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("filterProfile", 0) != 0 && line.rfind("eventFilterConfig", 0) != 0 &&
        line.rfind("dot3PortConfig", 0) != 0 && line.rfind("if_cfg", 0) != 0 &&
        line.rfind("if_stack_cfg", 0) != 0 && line.rfind("ipRedirectTraffic", 0) != 0 &&
        line.find(" loLayer=1912602624") == std::string::npos)
      out += line + "\n";
  return out;
}

TEST(ConsoleScript, RowsCreatedThroughTheConsoleAreStoredAndReplayedAfterARestart) {
  std::string cfg = scratch("chassis_config");
  std::remove(cfg.c_str());
  std::string first = run_chassis("create chassisNote name=fan text=\"fan 2 is loud\" level=warning\nquit\n",
                                  "--config " + cfg);
  EXPECT_NE(first.find("starting from the default configuration"), std::string::npos);
  std::string stored = read_file(cfg);
  EXPECT_NE(stored.find("eventFilterConfig defaultFiltersCreated=true\n"), std::string::npos);
  EXPECT_NE(stored.find("filterProfileRule profile=defaultSyslog rule=90 action=block"), std::string::npos);
  EXPECT_EQ(without_filters(stored),
            "chassisNote name=fan text=\"fan 2 is loud\" level=warning\n"
            "chassisNote name=board text=\"built-in default configuration\" level=info pinned=true\n");
  std::ofstream(cfg, std::ios::trunc) << without_filters(stored);
  EXPECT_FALSE(std::ifstream(cfg + ".new"));
  // Damaged lines are reported and kept; the rows around them load.
  std::ofstream(cfg, std::ios::app) << "chassisNote nme=y\nchassisNote name=\"open\nchassisNote name=z level=alarm\n";
  std::string second = run_chassis("walk chassisNote\nremove chassisNote name=board\nquit\n", "--config " + cfg);
  EXPECT_NE(second.find("line 3 skipped: unknown field 'nme' in table chassisNote"), std::string::npos);
  EXPECT_NE(second.find("line 4 skipped: a quote is left open"), std::string::npos);
  // The notes process got them back from the broker: the walk asks it, not the store.
  EXPECT_EQ(answers(second),
            "smf> walk chassisNote\n"
            "chassisNote name=board text=\"built-in default configuration\" level=info pinned=true\n"
            "chassisNote name=fan text=\"fan 2 is loud\" level=warning pinned=false\n"
            "chassisNote name=z text=\"\" level=alarm pinned=false\n"
            "smf> remove chassisNote name=board\n"
            "ok\n"
            "smf> quit\n");
  // Every line keeps its place: the rows, and those that did not read.
  EXPECT_EQ(without_filters(read_file(cfg)),
            "chassisNote name=fan text=\"fan 2 is loud\" level=warning\n"
            "chassisNote nme=y\n"
            "chassisNote name=\"open\n"
            "chassisNote name=z level=alarm\n");
}

// Every process with a management agent answers for its own state, and the
// profiling switch reaches all of them.
TEST(ConsoleScript, TheAgentsShowTheirStateAndTakeTheProfilingSwitch) {
  std::string a = answers(run_chassis(
      "walk embmgt_status\n"
      "get embmgt_status process=nobody\n"
      "get embmgt_regtable process=chassisNotes tableIndex=4 regType=0 subRealm=0 keyEntries=\"\"\n"
      "walk embmgt_replayrequests\n"
      "create embmgt_startup_prof_cfg process=all rowProfiling=true\n"
      "remove embmgt_startup_prof_cfg process=all\n"
      "quit\n",
      "", 1));
  size_t at = 0;
  for (const char* p : {"GarnivoMgmt", "HestrungMgmt", "OmbrelMgmt", "appMgrMgmt", "chassisNotes"}) {
    at = a.find(std::string("\nembmgt_status process=") + p + " agentState=1 brokerPid=", at);
    EXPECT_NE(at, std::string::npos) << p << "\n" << a;
  }
  EXPECT_NE(a.find("replayRequests=0 registrations=5 counter1=0"), std::string::npos) << a;
  EXPECT_NE(
      a.find("smf> get embmgt_status process=nobody\nline 2: error 37: no such row: embmgt_status process=nobody\n"),
      std::string::npos)
      << a;
  EXPECT_NE(a.find("keyEntries=\"\" tableName=chassisNote regState=3\n"), std::string::npos) << a;
  EXPECT_NE(a.find("smf> walk embmgt_replayrequests\nno rows\n"), std::string::npos) << a;
  EXPECT_NE(a.find("rowProfiling=true\nok\nsmf> remove embmgt_startup_prof_cfg process=all\nok\n"), std::string::npos)
      << a;
}

// A re-created management process takes its agent over: the agent and its
// filter tables are registered again under the new process and answer as before.
TEST(ConsoleScript, AfterAManagementRestartEveryAgentAndTheFilterTablesAnswerAgain) {
  std::string a = answers(run_chassis("walk embmgt_status\nget filterProfile name=defaultLog\nquit\n", "--restart-mgmt"));
  size_t at = 0;
  for (const char* p : {"GarnivoMgmt", "HestrungMgmt", "OmbrelMgmt", "appMgrMgmt", "chassisNotes"}) {
    at = a.find(std::string("\nembmgt_status process=") + p + " agentState=", at);
    EXPECT_NE(at, std::string::npos) << p << "\n" << a;
  }
  EXPECT_NE(a.find("process=GarnivoMgmt agentState=3 "), std::string::npos) << a;  // attached again
  EXPECT_NE(a.find("smf> get filterProfile name=defaultLog\nfilterProfile name=defaultLog#2 "), std::string::npos) << a;
}

// The replay durations are informational: the default syslog and log filters
// pass them, one line per replayed table of each module.
TEST(ConsoleScript, StartUpProfilingEventsPassTheDefaultFilters) {
  std::string cfg = scratch("chassis_profiling");
  std::remove(cfg.c_str());
  run_chassis("create embmgt_startup_prof_cfg process=all rowProfiling=false\nquit\n", "--config " + cfg);
  std::string next = run_chassis("quit\n", "--config " + cfg);
  EXPECT_NE(next.find("informational GarnivoMgmt STARTUP_PROFILING filterProfile S "), std::string::npos) << next;
  EXPECT_EQ(next.find("STARTUP_PROFILING filterProfile R "), std::string::npos) << next;
  std::remove(cfg.c_str());
}

// The filters are walked and changed through the console; the stored rows
// carry them to the next start, whose event lines follow them.
TEST(ConsoleScript, FiltersAreWalkedAndChangedAndTheEventLinesFollowThem) {
  std::string cfg = scratch("chassis_filters");
  std::remove(cfg.c_str());
  const std::string block_create_process =
      "create filterProfileRule profile=defaultSyslog rule=10 action=block event=2000f\n"
      "create filterProfileRule profile=defaultLog rule=10 action=block event=2000f\n";
  std::string first = run_chassis("walk filterProfile\n" + block_create_process +
                                      "get filterProfileRule profile=defaultLog rule=10\nwalk eventFilterConfig\nquit\n",
                                  "--config " + cfg);
  EXPECT_NE(first.find("informational Create process(0, eth,"), std::string::npos) << first;
  EXPECT_EQ(answers(first),
            "smf> walk filterProfile\n"
            "filterProfile name=defaultFile#3 description=\"default filter for saving to file\"\n"
            "filterProfile name=defaultLog#2 description=\"default log filter\"\n"
            "filterProfile name=defaultSyslog#0 description=\"default syslog filter\"\n"
            "filterProfile name=defaultTrapd#1 description=\"default trapd filter\"\n"
            "smf> create filterProfileRule profile=defaultSyslog rule=10 action=block event=2000f\nok\n"
            "smf> create filterProfileRule profile=defaultLog rule=10 action=block event=2000f\nok\n"
            "smf> get filterProfileRule profile=defaultLog rule=10\n"
            "filterProfileRule profile=defaultLog rule=10 action=block event=2000f summary=\"event=0002000f \"\n"
            "smf> walk eventFilterConfig\neventFilterConfig defaultFiltersCreated=true\n"
            "smf> quit\n");
  std::string second = run_chassis(
      "remove filterProfileRule profile=defaultSyslog rule=10\nremove filterProfileRule profile=defaultLog rule=10\nquit\n",
      "--config " + cfg);
  EXPECT_EQ(second.find("Create process("), std::string::npos) << second;
  EXPECT_NE(second.find("informational DIZE process started"), std::string::npos) << second;
  std::string third = run_chassis("quit\n", "--config " + cfg);
  EXPECT_NE(third.find("informational Create process(0, eth,"), std::string::npos) << third;
  std::remove(cfg.c_str());
}

// A profile created without a number gets the broker's, and its bit carries
// the events it passes: with syslog and log blocking them, only the new
// profile lets the next start's process lines through.
TEST(ConsoleScript, AProfileCreatedWithoutANumberGetsOneAndItsBitCarriesEvents) {
  std::string cfg = scratch("chassis_numbered");
  std::remove(cfg.c_str());
  std::string first = run_chassis(
      "create filterProfileRule profile=defaultSyslog rule=10 action=block event=2000f\n"
      "create filterProfileRule profile=defaultLog rule=10 action=block event=2000f\n"
      "create filterProfile name=mine\n"
      "create filterProfileRule profile=mine rule=10 action=pass event=2000f\n"
      "get filterProfile name=mine\nquit\n",
      "--config " + cfg);
  EXPECT_NE(answers(first).find("smf> get filterProfile name=mine\nfilterProfile name=mine#4\n"), std::string::npos)
      << first;
  std::string second = run_chassis("quit\n", "--config " + cfg);
  EXPECT_NE(second.find("informational Create process(0, eth,"), std::string::npos) << second;
  std::remove(cfg.c_str());
}

TEST(ConsoleScript, TheEndOfInputEndsTheProgram) {
  std::string out = run_chassis("");
  EXPECT_NE(out.find("chassis: console ended"), std::string::npos);
}

// The ports as the hardware holds them: registered by the eth process, with
// their link and applied settings; a port's row changes them.
TEST(ConsoleScript, TheHardwareShowsTheBoardsPorts) {
  std::string a = answers(run_chassis(
      "hardware vlans\nhardware ports\nhardware fans\nhardware ports vlans\n"
      "modify dot3PortConfig ifIndex=-2113601536 physpeed=10M\nhardware ports\nquit\n",
      "", 1));
  EXPECT_NE(a.find("smf> hardware vlans\nnone\nsmf> hardware ports\nport 1 np=0 ifIndex=eth.2.1 disabled link=down "
                   "speed=- duplex=- config: autoNeg=on speed=1000M duplex=full advSpeed=2 advDuplex=1 mode=normal "
                   "jumbo=off brouter=0 vlan=4095 mac=00:1a:5c:10:00:02 counters: in=0/0 out=0/0 dropped in=0 out=0\n"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("port 3 np=1 ifIndex=eth.2.3 disabled"), std::string::npos);
  EXPECT_NE(a.find("port 5 np=0 ifIndex=eth.2.5 disabled link=down speed=- duplex=- config: autoNeg=on speed=100M "
                   "duplex=half"),
            std::string::npos);
  EXPECT_NE(a.find(" mac=00:1a:5c:10:00:2d counters: in=0/0 out=0/0 dropped in=0 out=0\nsmf> hardware fans\nline 3: unknown: fans "),
            std::string::npos);
  EXPECT_NE(a.find("smf> hardware ports vlans\nline 4: hardware takes one kind\n"), std::string::npos);
  EXPECT_NE(a.find("ok\nsmf> hardware ports\n"), std::string::npos);
  EXPECT_NE(a.find("port 5 np=0 ifIndex=eth.2.5 disabled link=down speed=- duplex=- config: autoNeg=off speed=10M "
                   "duplex=half"),
            std::string::npos);
}

// A port mirror through the console: set by its row, seen in its status, the
// ports left for mirrors and the hardware, switched off and removed.
TEST(ConsoleScript, APortMirrorIsSetAndSeen) {
  std::string a = answers(run_chassis(
      "create PortMirrorConfig ifindex=-2113601536 observerPort=-2113470464\n"
      "create PortMirrorConfig ifindex=-2113470464 observerPort=-2113470464\n"
      "walk PortMirrorStatus\nget PortMirrorAvailable\nhardware mirrors\n"
      "modify PortMirrorConfig ifindex=-2113601536 mode=false\nhardware mirrors\n"
      "remove PortMirrorConfig ifindex=-2113601536\nwalk PortMirrorConfig\nquit\n",
      "", 1));
  EXPECT_EQ(a.substr(0, a.find("smf> quit")),
            "smf> create PortMirrorConfig ifindex=-2113601536 observerPort=-2113470464\nok\n"
            "smf> create PortMirrorConfig ifindex=-2113470464 observerPort=-2113470464\n"
            "line 2: error 35: refused: Port cannot be both a mirror and an observer. (in ifindex)\n"
            "smf> walk PortMirrorStatus\nPortMirrorStatus ifindex=eth.2.5 operStatus=down\n"
            "smf> get PortMirrorAvailable\nPortMirrorAvailable portsAvailable=eth.2.3-eth.2.4,eth.2.25-eth.2.44\n"
            "smf> hardware mirrors\nmirror port 5 in and out to port 7 (ifIndex eth.2.7)\n"
            "observer port 7 ifIndex=eth.2.7 out=0\n"
            "smf> modify PortMirrorConfig ifindex=-2113601536 mode=false\nok\nsmf> hardware mirrors\nnone\n"
            "smf> remove PortMirrorConfig ifindex=-2113601536\nok\nsmf> walk PortMirrorConfig\nno rows\n");
}

// The answers without the event lines between them.
std::string quiet(const std::string& out) {
  std::string kept, line;
  std::istringstream in(out);
  while (std::getline(in, line))
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) kept += line + "\n";
  return kept;
}

// A LAG of two ports made through the console: the LAG manager starts its
// process, the ports join it and the hardware holds its group; after a restart
// the stored rows make it again.
TEST(ConsoleScript, ALagOfTwoPortsIsMadeAndComesBackAfterARestart) {
  std::string cfg = scratch("chassis_lag");
  std::remove(cfg.c_str());
  const std::string show =
      "get lagIfStatus lagName=foo#1 port=-2113601536\nget lagIfStatus lagName=foo#1 port=-2113536000\n"
      "hardware lags\n";
  std::string a = quiet(answers(run_chassis("create lagId lagName=foo#1\ncreate lagAddPort lagName=foo#1 port=-2113601536\n"
                                      "create lagAddPort lagName=foo#1 port=-2113536000\n" + show + "quit\n",
                                      "--config " + cfg)));
  const std::string shown =
      "lagIfStatus lagName=foo#1 port=eth.2.5 lagIfIndex=lag.1.1 operWeight=0\n"
      "smf> get lagIfStatus lagName=foo#1 port=-2113536000\n"
      "lagIfStatus lagName=foo#1 port=eth.2.6 lagIfIndex=lag.1.2 operWeight=0\n"
      "smf> hardware lags\n"
      "lag ifIndex=lag.1 disabled members=0\n";
  EXPECT_NE(a.find("smf> create lagAddPort lagName=foo#1 port=-2113536000\nok\n"), std::string::npos) << a;
  EXPECT_NE(a.find(shown), std::string::npos) << a;
  std::string stored = read_file(cfg);
  EXPECT_NE(stored.find("lagId lagName=foo#1\n"), std::string::npos);
  EXPECT_NE(stored.find("lagIfCfg lagName=foo#1 port=-2113601536 floodPref=8 weight=100\n"), std::string::npos);
  EXPECT_NE(stored.find("lagAddPort lagName=foo#1 port=-2113536000\n"), std::string::npos);
  std::string whole = run_chassis(show + "quit\n", "--config " + cfg);
  std::string again = quiet(answers(whole));
  EXPECT_NE(again.find(shown), std::string::npos) << again;
  EXPECT_EQ(whole.find("refused by table"), std::string::npos) << whole;
  std::remove(cfg.c_str());
}

// A port's administrative state set through the console: the port stays
// disabled in the hardware (no user enables it) and the layers show it.
TEST(ConsoleScript, APortsAdminStateIsSetThroughTheConsole) {
  std::string a = answers(run_chassis(
      "modify if_cfg ifIndex=-2113601536 adminStatus=false\nlayers\nhardware ports\n"
      "modify if_cfg ifIndex=-2113601536 adminStatus=true\nlayers\nquit\n",
      "", 0));
  size_t off = a.find("smf> layers\n");
  ASSERT_NE(off, std::string::npos) << a;
  size_t on = a.find("smf> layers\n", off + 1);
  ASSERT_NE(on, std::string::npos) << a;
  auto port5 = [&](size_t from) { return a.substr(a.find("\neth.2.5 ", from) + 1, 40); };
  EXPECT_NE(port5(off).find("down          admin down"), std::string::npos) << port5(off);
  EXPECT_NE(port5(on).find("down          admin up"), std::string::npos) << port5(on);
  EXPECT_NE(a.find("\nport 5 np=0 ifIndex=eth.2.5 disabled link=down"), std::string::npos) << a;
}

// A port's counters through the console: each statistics row is answered
// from the port's agent, and a walk lists every port's.
TEST(ConsoleScript, PortCountersAreReadFromThePortsAgent) {
  std::string a =
      answers(run_chassis("get etherRXStats ifindex=-2113601536\nwalk dot3Stats\nwalk dot3Coll\nquit\n"));
  EXPECT_NE(a.find("smf> get etherRXStats ifindex=-2113601536\netherRXStats ifindex=eth.2.5 r_short=0 "),
            std::string::npos)
      << a;
  EXPECT_NE(a.find(" r_total=0 r_error=0 r_octet=0 r_overrun=0 r_jumbo=0\n"), std::string::npos) << a;
  size_t rows = 0;
  for (size_t at = a.find("\ndot3Stats ifindex="); at != std::string::npos; at = a.find("\ndot3Stats ifindex=", at + 1))
    ++rows;
  EXPECT_EQ(rows, 44u) << a;
  EXPECT_NE(a.find(" jabber=0 jumbo=0 duplexstatus=unknown\n"), std::string::npos) << a;
  EXPECT_NE(a.find("smf> walk dot3Coll\nno rows\n"), std::string::npos) << a;  // collisions are not kept
}

// A VLAN's spanning tree through the console: turned on through its bridge's
// row, the bridge shows the times it took as root and each port its state,
// and a refused port setting names its message and field.
TEST(ConsoleScript, AVlansBridgeAndPortsShowTheirRolesAndStates) {
  std::string cfg = scratch("chassis_stp");
  std::remove(cfg.c_str());
  std::string a = answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=-2113601536\n"
      "create vlanIfAdd vlanName=v10 port=-2113536000\n"
      "modify VLANStpConfig vlanId=10 adminState=enabled priority=4096 bridgemaxage=6 bridgehellotime=1 "
      "bridgeforwarddelay=4\nget VLANStpOper vlanId=10\nwalk VLANStpInterfaceOper\nwalk VLANStpInterfaceConfig\n"
      "modify VLANStpInterfaceConfig vlanId=10 port=-2113601536 bpduguard=enabled\nquit\n",
      "--config " + cfg, 1));
  // The board is root (no link is up): its own identifier, priority 4096, and its own times.
  EXPECT_NE(a.find("smf> get VLANStpOper vlanId=10\nVLANStpOper vlanId=10 timesincetopologychange="), std::string::npos)
      << a;
  EXPECT_NE(a.find(" topchanges=0 designatedroot=1000001a5c100006 rootcost=0 rootport=0 maxage=6 hellotime=1 holdtime=1 "
                   "forwarddelay=4\n"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("smf> walk VLANStpInterfaceOper\n"
                   "VLANStpInterfaceOper vlanId=10 port=eth.2.5 state=disabled designatedroot=1000001a5c100006 "
                   "designatedcost=0 designatedbridge=1000001a5c100006 designatedport=8001 forwardtransitions=0\n"
                   "VLANStpInterfaceOper vlanId=10 port=eth.2.6 state=disabled "),
            std::string::npos)
      << a;
  // Each port's default row holds the path cost of its link.
  EXPECT_NE(a.find("smf> walk VLANStpInterfaceConfig\nVLANStpInterfaceConfig vlanId=10 port=eth.2.5 pathcost=19\n"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("line 8: error 35: refused: Port Fast must be enabled before BPDU Guard. (in bpduguard)\n"),
            std::string::npos)
      << a;
  // The stored row turns the bridge on again at the next start, with its times.
  std::string again = answers(run_chassis("get VLANStpOper vlanId=10\nquit\n", "--config " + cfg));
  EXPECT_NE(again.find(" rootport=0 maxage=6 hellotime=1 holdtime=1 forwarddelay=4\n"), std::string::npos) << again;
  std::remove(cfg.c_str());
}

TEST(ConsoleLayers, ShowsTheLayerManagersView) {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::LayerMgr mgr(k);
  peers::MgmtApp app(k, "console");
  Console console(app, {});
  console.add_command("layers", "layers", [&mgr](const std::vector<std::string>& a) { return console_layers(mgr, a); });
  EXPECT_EQ(console.execute("layers"), "no layer has reported its state\n");
  EXPECT_EQ(console.execute("layers now"), "layers takes no arguments\n");

  // An IP layer up with one downlink connected to a VLAN uplink, then a
  // report of that downlink alone, down and disconnected.
  peers::Recorder layer(k, "ip.2");
  auto report = [&](uint32_t state, bool all, uint32_t ifState) {
    std::vector<uint8_t> b(72 + 36, 0);
    using ose::wire::put32;
    put32(b.data(), 0, peers::lm::kLayerStatus);
    put32(b.data(), 12, 0x40020000);
    b[16] = 1;
    put32(b.data(), 20, state);
    b[29] = 2;
    ose::wire::put16(b.data(), 32, 1);
    ose::wire::put16(b.data(), 36, 0x1001);
    b[38] = 1;
    put32(b.data(), 40, ifState);
    put32(b.data(), 44, 1500);
    put32(b.data(), 60, all ? 0x77 : 0);
    put32(b.data(), 64, 0x50022001);
    put32(b.data(), 68, all ? 3 : 1);
    layer.send(mgr.pid(), b);
  };
  report(3, true, 3);
  k.run();
  char pid[16];
  snprintf(pid, sizeof pid, "0x%x", layer.pid());
  std::string head = std::string("ip.2           up            admin up  vSwitch 0 vRouter 2  pid ") + pid + "\n";
  EXPECT_EQ(console.execute("layers"),
            head + "  ip.2.1       up            downlink mtu 1500 speed 0  connected to vlan.2.1 (up)\n");
  report(1, false, 1);
  k.run();
  EXPECT_EQ(console.execute("layers"),
            std::string("ip.2           down          admin up  vSwitch 0 vRouter 2  pid ") + pid + "\n" +
                "  ip.2.1       down          downlink mtu 1500 speed 0  not connected\n");
  // A report that lies about its record count is dropped.
  std::vector<uint8_t> bad(72, 0);
  ose::wire::put32(bad.data(), 0, peers::lm::kLayerStatus);
  ose::wire::put16(bad.data(), 32, 5);
  layer.send(mgr.pid(), bad);
  k.run();
  EXPECT_EQ(mgr.reports().size(), 2u);
}

TEST(ConsoleValues, TextFormsRoundTrip) {
  const em_TableMeta& t = chassis_vext_document.tables[0];
  struct Case {
    unsigned field;
    const char* text;
    bool ok;
    const char* back;
  } cases[] = {
      {0, "fan", true, "fan"},        {0, "two words", true, "\"two words\""},
      {0, "", true, "\"\""},          {2, "alarm", true, "alarm"},
      {2, "1", true, "warning"},      {2, "7", false, ""},
      {2, "loud", false, ""},         {3, "true", true, "true"},
      {3, "off", true, "false"},      {3, "maybe", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v;
    EXPECT_EQ(console_encode(t.fields[c.field], c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(console_format(t.fields[c.field], v), c.back) << c.text;
    }
  }
  em_FieldMeta u{"n", 0x100, "", "unsigned int", em_FieldKind::UInt, nullptr, 2, ""};
  std::vector<uint8_t> v;
  EXPECT_TRUE(console_encode(u, "4294967295", &v));
  EXPECT_FALSE(console_encode(u, "4294967296", &v));
  EXPECT_FALSE(console_encode(u, "-1", &v));
  EXPECT_FALSE(console_encode(u, "12abc", &v));
  em_FieldMeta mac{"m", 0x100, "", "smf_MacAddress_t", em_FieldKind::Mac, nullptr, 2, ""};
  EXPECT_TRUE(console_encode(mac, "00:1a:2B:3c:4d:5e", &v));
  EXPECT_EQ(console_format(mac, v), "00:1a:2b:3c:4d:5e");
  EXPECT_FALSE(console_encode(mac, "00:1a:2b:3c:4d", &v));

  const em_EnumMeta& level = *t.fields[2].enumeration;
  struct Kind {
    em_FieldKind kind;
    const char* text;
    const char* back;  // null: refused
  } kinds[] = {
      {em_FieldKind::Time, "2027-02-28T13:04:05", "2027-02-28T13:04:05"},
      {em_FieldKind::Time, "2027-02-30T13:04:05", nullptr},
      {em_FieldKind::UdpAddress, "10.0.0.1:161", "10.0.0.1:161"},
      {em_FieldKind::UdpAddress, "10.0.0.256:161", nullptr},
      {em_FieldKind::ConnIfIndex, "0x40010000:3", "0x40010000:3"},
      {em_FieldKind::IntList, "-1,2,3", "-1,2,3"},
      {em_FieldKind::IntList, "", "\"\""},
      {em_FieldKind::EnumList, "alarm,info", "alarm,info"},
      {em_FieldKind::TextList, "a,bc", "a,bc"},
      {em_FieldKind::NamedIndexList, "7,red", "7,red"},
      {em_FieldKind::UIntList, "1,x", nullptr},
      {em_FieldKind::Hex, "255", "0xff"},
      {em_FieldKind::Words, "1,2", "1,2"},
      {em_FieldKind::Bytes, "00ff", "00ff"},
      {em_FieldKind::NamedIndex, "12", "12"},
      // Numbers are decimal unless written 0x: a leading zero is no octal.
      {em_FieldKind::UInt, "010", "10"},
      {em_FieldKind::UInt, "08", "8"},
      {em_FieldKind::UInt, "0x1F", "31"},
      {em_FieldKind::UInt, "0x", nullptr},
      {em_FieldKind::UInt, "+1", nullptr},
      {em_FieldKind::Int, "-010", "-10"},
      {em_FieldKind::Int, "-2147483648", "-2147483648"},
      {em_FieldKind::Int, "-2147483649", nullptr},
      {em_FieldKind::Hex, "0x10", "0x10"},
      // An enumeration takes its tokens and their numbers only.
      {em_FieldKind::Enum, "2", "alarm"},
      {em_FieldKind::Enum, "99", nullptr},
      {em_FieldKind::Enum, "-1", nullptr},
      {em_FieldKind::EnumList, "info,7", nullptr},
      {em_FieldKind::Double, "0.1", "0.1"},
      {em_FieldKind::Double, "0.30000000000000004", "0.30000000000000004"},
      {em_FieldKind::Double, "nan", nullptr},
      // Control bytes are shown escaped, in quotes.
      {em_FieldKind::Text, "a\tb\x01\x7f", "\"a\\tb\\x01\\x7f\""},
      {em_FieldKind::Text, "#x", "\"#x\""},
      {em_FieldKind::NamedIndex, "", nullptr},
  };
  for (const Kind& c : kinds) {
    em_FieldMeta f{"f", 0x100, "", "", c.kind, &level, 2, ""};
    EXPECT_EQ(console_encode(f, c.text, &v), c.back != nullptr) << c.text;
    if (c.back) {
      EXPECT_EQ(console_format(f, v), c.back) << c.text;
    }
  }
}

// IP addresses and masks of the schema's types are dotted both ways; a mask
// also reads as a prefix length. Anything else is refused, a number too.
TEST(ConsoleValues, AddressesAreTakenAndShownDotted) {
  em_FieldMeta addr{"ipAddr", 0x100, "ipAddress", "unsigned int", em_FieldKind::UInt, nullptr, 2, ""};
  em_FieldMeta mask{"netMask", 0x101, "ipMask", "unsigned int", em_FieldKind::UInt, nullptr, 2, ""};
  struct Case {
    const em_FieldMeta* f;
    const char* text;
    uint32_t value;
    const char* back;  // null: refused
  } cases[] = {
      {&addr, "10.1.1.1", 0x0A010101, "10.1.1.1"},
      {&addr, "255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
      {&addr, "0.0.0.0", 0, "0.0.0.0"},
      {&addr, "010.1.1.1", 0x0A010101, "10.1.1.1"},
      {&addr, "10.1.1.256", 0, nullptr},
      {&addr, "10.1.1", 0, nullptr},
      {&addr, "10.1.1.1.1", 0, nullptr},
      {&addr, "10..1.1", 0, nullptr},
      {&addr, "10.1.1.1 ", 0, nullptr},
      {&addr, "+10.1.1.1", 0, nullptr},
      {&addr, "10.1.1.-1", 0, nullptr},
      {&addr, "0010.1.1.1", 0, nullptr},
      {&addr, "167837953", 0, nullptr},
      {&addr, "/24", 0, nullptr},
      {&addr, "", 0, nullptr},
      {&mask, "255.255.255.0", 0xFFFFFF00, "255.255.255.0"},
      {&mask, "/24", 0xFFFFFF00, "255.255.255.0"},
      {&mask, "/32", 0xFFFFFFFF, "255.255.255.255"},
      {&mask, "/0", 0, "0.0.0.0"},
      {&mask, "/33", 0, nullptr},
      {&mask, "/", 0, nullptr},
      {&mask, "/-1", 0, nullptr},
      {&mask, "24", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v;
    EXPECT_EQ(console_encode(*c.f, c.text, &v), c.back != nullptr) << c.text;
    if (!c.back) continue;
    ASSERT_EQ(v.size(), 4u) << c.text;
    EXPECT_EQ(ose::wire::get32(v.data(), 0), c.value) << c.text;
    EXPECT_EQ(console_format(*c.f, v), c.back) << c.text;
  }
  EXPECT_EQ(console_kind(addr), "IP address: a.b.c.d");
  EXPECT_EQ(console_kind(mask), "IP mask: a.b.c.d or /0../32");
  // A number of another type stays a number.
  em_FieldMeta count{"n", 0x100, "integer32", "int", em_FieldKind::Int, nullptr, 2, ""};
  std::vector<uint8_t> v;
  ASSERT_TRUE(console_encode(count, "167837953", &v));
  EXPECT_EQ(console_format(count, v), "167837953");
  // A walk over an interface key that a table holds in an int starts below
  // every layer type, not at the int's lowest (which is eth).
  em_FieldMeta lower{"loLayer", 0x100, "vRouterIfIndex", "int", em_FieldKind::Int, nullptr, 0, ""};
  EXPECT_EQ(console_lowest(lower), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(console_lowest(count), (std::vector<uint8_t>{0x80, 0, 0, 0}));
}

// Layer names to interface indexes as the layers write them; anything else is no name.
TEST(ConsoleValues, LayerNamesGiveTheirInterfaceIndexes) {
  struct Case {
    const char* name;
    uint32_t index;  // 0: not a name
  } cases[] = {
      {"eth.2.5", 0x82050000},   {"eth.15.255", 0x8fff0000}, {"eth.3", 0x83000000},   {"eth", 0x80000000},
      {"ethMgmt.2", 0x72000000}, {"vlan.10", 0x500a0000},   {"vlan.10.2", 0x500a1002}, {"ip.0", 0x40000000},
      {"lag.7", 0x60070000},     {"vlanMod.4095", 0x9fff0000}, {"loopback", 0xa0000000},
      {"eth.16", 0},             {"eth.1.256", 0},          {"ethMgmt.1.2", 0},      {"ip", 0},
      {"ip.4096", 0},            {"ip.-1", 0},              {"ip.3.4096", 0},        {"eth.0x2.5", 0},
      {"eth.2.5x", 0},           {"eth..5", 0},             {"eth.2.", 0},           {"Eth.2.5", 0},
      {"layerMgr.0", 0},         {"-2113601536", 0},        {"", 0},
  };
  for (const Case& c : cases) {
    uint32_t index = 0;
    EXPECT_EQ(console_layer_index(c.name, &index), c.index != 0) << c.name;
    if (c.index) {
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
  // Each index is written by its name again; an uplink, which no name reads back as, by its number.
  for (const Case& c : cases)
    if (c.index) {
      EXPECT_EQ(peers::if_name(c.index), c.name) << c.name;
    }
  EXPECT_EQ(peers::if_name(0x500a2001), "");
  EXPECT_EQ(peers::if_text(0x500a2001), "0x500a2001");
  EXPECT_EQ(peers::if_text(0x72000000), "ethMgmt.2");
  // Only a field of the interface-index kind takes a name.
  std::string a = answers(run_chassis("create vlanId vlanName=red vlanId=eth.2.5\nquit\n", "", 1));
  EXPECT_NE(a.find("bad value 'eth.2.5' for vlanId"), std::string::npos) << a;
}

// Interfaces by their layers' names: taken wherever an interface is asked
// for (a port, a LAG by its own name), shown so in every answer and in the
// hardware, checked against the board's ports; a field's range is shown and
// a value outside it refused with it. The stored file keeps the numbers.
TEST(ConsoleScript, InterfacesAreTakenAndShownByName) {
  std::string cfg = scratch("chassis_names");
  std::remove(cfg.c_str());
  std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\n"
      "create vlanIfAdd vlanName=v10 port=eth.2.99\nget vlanIfCfg vlanName=v10 port=eth.2.5\n"
      "create lagId lagName=po1#1\ncreate lagAddPort lagName=po1#1 port=eth.2.6\n"
      "create vlanIfAdd vlanName=v10 port=po1\ncreate vlanIfAdd vlanName=v10 port=po2\nwalk vlanIfStatus\n"
      "fields VLANStpInterfaceConfig\nmodify VLANStpInterfaceConfig vlanId=10 port=po1#1 priority=70000\n"
      "portlink eth.2.5 up\nhardware vlans\nlayers\nfields ipIfAdd\nquit\n",
      "--config " + cfg, 1)));
  for (const char* shown : {
           "smf> create vlanIfAdd vlanName=v10 port=eth.2.5\nok\n",
           "smf> create vlanIfAdd vlanName=v10 port=eth.2.99\nline 3: no such port 'eth.2.99' for port\n",
           "smf> get vlanIfCfg vlanName=v10 port=eth.2.5\nvlanIfCfg vlanName=v10 port=eth.2.5 tagging=false\n",
           "smf> create vlanIfAdd vlanName=v10 port=po1\nok\n",
           "smf> create vlanIfAdd vlanName=v10 port=po2\nline 8: no such interface 'po2' for port (interface: its "
           "name (eth.2.5, vlan.10.2, lag.1, a LAG's own name) or its index)\n",
           "vlanIfStatus vlanName=v10 port=eth.2.5 vlanIfIndex=vlan.10.1\n",
           "vlanIfStatus vlanName=v10 port=lag.1 vlanIfIndex=vlan.10.2\n",
           "port  key  interface: its name (eth.2.5, vlan.10.2, lag.1, a LAG's own name) or its index  ",
           "priority  write  unsigned integer 0..255  ",
           "pathcost  write  unsigned integer 1..65535  ",
           "line 11: bad value '70000' for priority (unsigned integer 0..255)\n",
           "smf> portlink eth.2.5 up\nport 5 np=0 ifIndex=eth.2.5 enabled link=up ",
           "  member lower=eth.2.5 port=5 up ifIndex=vlan.10.1 untagged forwarding ",
           // The VLAN layers report too: a member's peer shows its own state.
           "\nvlan.10        up            admin up  vSwitch 0 vRouter 0  pid ",
           "  vlan.10.1    up            downlink mtu 1500 speed 100  connected to eth.2.5.1 (up)\n",
           "  eth.2.5.1    up            uplink   mtu 1500 speed 100  connected to vlan.10.1 (up)\n",
           // A router's lower layer is an interface too.
           "loLayer  key  interface: its name (eth.2.5, vlan.10.2, lag.1, a LAG's own name) or its index  ",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  std::string stored = read_file(cfg);
  EXPECT_NE(stored.find("vlanIfAdd vlanName=v10 port=-2113601536\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("vlanIfAdd vlanName=v10 port=1610678272\n"), std::string::npos) << stored;
  std::remove(cfg.c_str());
}

// An IP interface and its address on a VLAN, named as the layers name it:
// the router holds them, the hardware has the interface and the address's
// rule, the socket layer knows the address, the walks list them by name and
// the addresses dotted; a bad address is refused with what is allowed. The
// stored rows keep the addresses dotted and make them again at the next start.
TEST(ConsoleScript, AnIpInterfaceAndAddressOnAVlanAreMadeByNameAndSeenEverywhere) {
  std::string cfg = scratch("chassis_ip");
  std::remove(cfg.c_str());
  std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "create ipIfAddr loLayer=vlan.10 ipAddr=10.1.2.300 netMask=/24\n"
      "create ipIfAddr loLayer=vlan.10 ipAddr=10.1.2.1 netMask=/33\n"
      "walk ipIfStatus\nwalk ipIfAddr\nhardware ip\nhardware rules\nget if_stat ifIndex=sock.0.1\nquit\n",
      "--config " + cfg, 1)));
  for (const char* shown : {
           "smf> create ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\nok\n",
           "line 6: bad value '10.1.2.300' for ipAddr (IP address: a.b.c.d)\n",
           "line 7: bad value '/33' for netMask (IP mask: a.b.c.d or /0../32)\n",
           "smf> walk ipIfStatus\nipIfStatus loLayer=vlan.10 ipIfIndex=ip.0.2\n",
           "smf> walk ipIfAddr\nipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=255.255.255.0\n",
           "ipif vRouter=0 lower=vlan.10 ifIndex=ip.0.2 ",
           " dst=10.1.1.1-10.1.1.1 ",
           "IP registration done; addresses ",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  // The socket layer's row: what it knows of the router's addresses.
  auto sockRow = [](const std::string& text) {
    size_t at = text.find("\nif_stat ifIndex=sock.0.1 ");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  EXPECT_NE(sockRow(a).find("10.1.1.1"), std::string::npos) << a;
  // Nothing of the refused addresses was made.
  EXPECT_EQ(a.substr(a.find("smf> walk ipIfStatus")).find("10.1.2."), std::string::npos) << a;
  std::string stored = read_file(cfg);
  EXPECT_NE(stored.find("ipIfAdd loLayer=1342832640\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("ipIfAddr loLayer=1342832640 ipAddr=10.1.1.1 netMask=255.255.255.0"), std::string::npos)
      << stored;
  std::string again = quiet(answers(run_chassis("walk ipIfAddr\nget if_stat ifIndex=sock.0.1\nquit\n", "--config " + cfg)));
  EXPECT_NE(again.find("smf> walk ipIfAddr\nipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=255.255.255.0\n"),
            std::string::npos)
      << again;
  EXPECT_NE(sockRow(again).find("10.1.1.1"), std::string::npos) << again;
  std::remove(cfg.c_str());
}

// A ping and a traceroute at the console: their lines as they are pushed,
// the statistics, and the final result in words.
TEST(ConsoleScript, PingAndTracerouteShowTheirLinesAndTheirResult) {
  std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "create ipPing host=10.1.1.1 count=2 timeout=100\n"
      "create ipTraceRt host=10.1.1.9 timeout=100 maxTTL=2\nquit\n",
      "", 1)));  // neither reached its host: the script ends failed
  for (const char* shown : {
           "request #1", "request #2", "Ping statistics for 10.1.1.1 \n     Packets: Sent = 2, Received = 0",
           "No replies received from host within timeout period.",
           " timeout --------------- on hop #1   sequence #1  (timed out)\n",
           " timeout --------------- on hop #2   sequence #1  (timed out)\n",
           "TraceRoute to 10.1.1.9 Finished\n", "Target not found within maximum TTL.",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
}

// The router's ICMP switches and counters at the console: a switch set is
// stored with the other four and comes back with the next start; the
// counters show the echo requests of a ping nobody answers.
TEST(ConsoleScript, TheIcmpSwitchesAndCountersAreSetAndRead) {
  std::string cfg = scratch("chassis_icmp");
  std::remove(cfg.c_str());
  std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "modify icmp_cfg replyToEchos=false sendDestUnreachs=true\nget icmp_cfg\n"
      "create ipPing host=10.1.1.1 count=2 timeout=100\nget icmp_stats\nquit\n",
      "--config " + cfg, 1)));  // the ping is not answered: the script ends failed
  const std::string row = "icmp_cfg replyToEchos=false sendDestUnreachs=true sendTimeExceeds=true "
                          "sendParamProbs=false replyToMasks=true\n";
  for (const std::string& shown : {
           std::string("smf> modify icmp_cfg replyToEchos=false sendDestUnreachs=true\nok\n"),
           "smf> get icmp_cfg\n" + row,
           std::string("smf> get icmp_stats\nicmp_stats IcmpInMsgs=0 "),
           std::string(" IcmpOutMsgs=2 IcmpOutErrors=0 IcmpOutDestUnreachs=0 "),
           std::string(" IcmpOutEchos=2 IcmpOutEchoReps=0 "),
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  std::string again = quiet(answers(run_chassis("get icmp_cfg\nquit\n", "--config " + cfg)));
  EXPECT_NE(again.find("smf> get icmp_cfg\n" + row), std::string::npos) << again;
  std::remove(cfg.c_str());
}

// The console as the router's routing daemon: a route via a gateway on an
// up VLAN goes active, in the table and the hardware; the port's link pulled,
// the router acknowledges it inactive and the hardware drops it. What the
// router refuses comes back in words; what does not read is never sent.
TEST(ConsoleScript, RoutesPushedAsTheRoutingDaemonShowTheirStateAndTheirHardwareEntries) {
  // Without the event lines, which start with their date; the routes start with digits too.
  auto without_events = [](const std::string& out) {
    std::string kept, line;
    std::istringstream in(out);
    while (std::getline(in, line))
      if (line.size() < 5 || line[4] != '-' || !isdigit(static_cast<unsigned char>(line[0]))) kept += line + "\n";
    return kept;
  };
  std::string a = without_events(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "modify ipCfg forwarding=true\nyes\n"
      "route add 20.1.0.0/16 via 10.1.1.254\nroute add 20.2.0.0/16 dev vlan.10\nroutes\nhardware routes\n"
      "portlink eth.2.5 down\nroutes\nhardware routes\n"
      "route add 20.3.0.0/16\nroute add 20.4.0.0/16 via 127.0.0.1\nroute add 20.5.0.0/16 dev vlan.20\n"
      "route add 20.1.0.0/16 via 10.1.1.253\n"
      "route add 20.1.0.1/16 via 10.1.1.254\nroute add 20.6.0.0/33 via 10.1.1.254\nroute add 20.6.0.0/16 via 10.1.1\n"
      "route add 20.6.0.0/16 dev foo\nroute add 20.6.0.0/16 via\nroute add 20.6.0.0 via 10.1.1.254\n"
      "route change 20.6.0.0/16\nroute add 20.6.0.0/16 gw 10.1.1.254\n"
      "route del 20.1.0.0/16\nroute del 20.9.0.0/16\nroutes\nquit\n",
      "", 1)));
  for (const char* shown : {
           "smf> route add 20.1.0.0/16 via 10.1.1.254\n20.1.0.0/16 via 10.1.1.254 active\n",
           "smf> route add 20.2.0.0/16 dev vlan.10\n20.2.0.0/16 dev vlan.10 active\n",
           "smf> routes\n20.1.0.0/16 via 10.1.1.254 active\n20.2.0.0/16 dev vlan.10 active\nsmf> hardware routes\n",
           // Beside the interface addresses' own routes.
           "\nroute vRouter=0 10.1.1.0/24 entry=",
           "\nroute vRouter=0 20.1.0.0/16 entry=",
           "\nroute vRouter=0 20.2.0.0/16 entry=",
           "smf> routes\n20.1.0.0/16 via 10.1.1.254 inactive\n20.2.0.0/16 dev vlan.10 inactive\n"
           "smf> hardware routes\n",
           // The router's refusals.
           "line 15: refused: it needs a gateway or an interface\n",
           "line 16: refused: the gateway is in a reserved range\n",
           "line 17: refused: vlan.20 is no interface of the router, or another route of that destination is in the "
           "table\n",
           "line 18: refused: another route of that destination is in the table\n",
           // What does not read.
           "line 19: the destination 20.1.0.1/16 has bits outside its length\n",
           "line 20: bad length '/33' (0..32)\n",
           "line 21: bad gateway '10.1.1' (a.b.c.d)\n",
           "line 22: no such interface 'foo' (a lower interface by its name, vlan.10)\n",
           "line 23: no value after 'via'\n",
           "line 24: no /<length> after the destination '20.6.0.0'\n",
           "line 25: route takes add or del, ",
           "line 26: unexpected 'gw'; route takes add or del, ",
           // A delete by the destination alone takes the added route's gateway.
           "smf> route del 20.1.0.0/16\n20.1.0.0/16 via 10.1.1.254 not in the table\n",
           "smf> route del 20.9.0.0/16\n20.9.0.0/16 not in the table\n",
           "smf> routes\n20.2.0.0/16 dev vlan.10 inactive\nsmf> quit\n",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  // With the link down only the management port's routes stay in the hardware.
  const std::string down = a.substr(a.find("smf> portlink eth.2.5 down"));
  const std::string downHw = down.substr(0, down.find("smf> route add 20.3."));
  EXPECT_NE(downHw.find("route vRouter=0 10.0.1.0/24 entry="), std::string::npos) << a;
  EXPECT_EQ(downHw.find("route vRouter=0 20."), std::string::npos) << a;
  EXPECT_EQ(downHw.find("route vRouter=0 10.1.1."), std::string::npos) << a;
  // Nothing that did not read reached the router, nor a refused route its table.
  EXPECT_EQ(a.substr(a.find("smf> route add 20.3.")).find(" active\n"), std::string::npos) << a;
  EXPECT_EQ(a.find("\n20.6.0.0/16 "), std::string::npos) << a;
}

// Every event shows in words, those whose records carry no format (the
// standard traps, the agents' registration and replay) too, interfaces by name.
TEST(ConsoleScript, EveryEventShowsInWords) {
  std::string out = run_chassis("create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\n"
                                "portlink eth.2.5 up\nquit\n");
  EXPECT_EQ(out.find("(no format)"), std::string::npos) << out;
  for (const char* shown : {"link down eth.2.44 (admin up, operational down)\n",
                            "link up eth.2.5 (admin up, operational up)\n", "[vlan.0] registering its tables\n",
                            "[vlan.0] replaying its tables\n", "[eth.2] replay done\n"})
    EXPECT_NE(out.find(shown), std::string::npos) << shown;
}

TEST(ConsoleValues, WordsSplitOnSpacesAndQuotes) {
  std::vector<std::string> w;
  ASSERT_TRUE(console_split(R"(create t a="x \"y\" z" b=1  # note)", &w));
  EXPECT_EQ(w, (std::vector<std::string>{"create", "t", "a=x \"y\" z", "b=1"}));
  EXPECT_FALSE(console_split("get t a=\"open", &w));
  // What a row shows reads back: the escapes of control bytes.
  ASSERT_TRUE(console_split(R"(t a="x\ty\x01\n\r\\" b=c\td)", &w));
  EXPECT_EQ(w, (std::vector<std::string>{"t", "a=x\ty\x01\n\r\\", "b=c\\td"}));
  // A NUL would end the text where it is stored.
  em_FieldMeta text{"f", 0x100, "", "", em_FieldKind::Text, nullptr, 2, ""};
  std::vector<uint8_t> v;
  EXPECT_FALSE(console_encode(text, std::string("a\0b", 3), &v));
}

// What the table's schema does not allow is refused, with what it allows.
TEST(ConsoleScript, WhatTheSchemaDoesNotAllowIsRefusedWithWhatItAllows) {
  std::string a = answers(run_chassis(
      "create chassisNote name=a level=99\n"
      "create chassisNote name=a pinned=maybe\n"
      "create chassisNote name=\n"
      "create filterProfileRule profile=defaultLog rule=20 action=block summary=forged\n"
      "create chassisNote name=b level=info level=alarm\n"
      "tables all\n"
      "fields chassisNote name\n"
      "walk chassisNote name=board\n"
      "quit now\n"
      "create chassisNote name=bell text=\"ring\\x07\\x1b[2J\"\n"
      "get chassisNote name=bell\n"
      "get chassisNote name=\x01\x1b[2J\n"
      "walk chassisNote\n"
      "quit\n",
      "", 1));
  EXPECT_EQ(a,
            "smf> create chassisNote name=a level=99\n"
            "line 1: bad value '99' for level (enumeration: info warning alarm)\n"
            "smf> create chassisNote name=a pinned=maybe\n"
            "line 2: bad value 'maybe' for pinned (true/false)\n"
            "smf> create chassisNote name=\n"
            "line 3: 'name' is a key of chassisNote: it cannot be empty\n"
            "smf> create filterProfileRule profile=defaultLog rule=20 action=block summary=forged\n"
            "line 4: 'summary' is read-only in filterProfileRule\n"
            "smf> create chassisNote name=b level=info level=alarm\n"
            "line 5: 'level' is given twice\n"
            "smf> tables all\n"
            "line 6: tables takes no arguments\n"
            "smf> fields chassisNote name\n"
            "line 7: fields takes only a table\n"
            "smf> walk chassisNote name=board\n"
            "line 8: walk takes only a table\n"
            "smf> quit now\n"
            "line 9: quit takes no arguments\n"
            "smf> create chassisNote name=bell text=\"ring\\x07\\x1b[2J\"\n"
            "ok\n"
            "smf> get chassisNote name=bell\n"
            "chassisNote name=bell text=\"ring\\x07\\x1b[2J\" level=info pinned=false\n"
            "smf> get chassisNote name=\\x01\\x1b[2J\n"
            "line 12: error 37: no such row: chassisNote name=\"\\x01\\x1b[2J\"\n"
            "smf> walk chassisNote\n"
            "chassisNote name=bell text=\"ring\\x07\\x1b[2J\" level=info pinned=false\n"
            "chassisNote name=board text=\"built-in default configuration\" level=info pinned=true\n"
            "smf> quit\n");
}

// The exit status is 0 only when every command succeeded; answers go to
// standard output, diagnostics to standard error.
TEST(ConsoleScript, TheExitStatusSaysWhetherEveryCommandSucceeded) {
  struct Case {
    const char* script;
    const char* args;
    int status;
    const char* err;       // standard error, from its first "line " or "chassis: --"
    bool second_run;       // the command after the failing one ran
  } cases[] = {
      {"get chassisNote name=board\ntables\n", "", 0, "", true},
      {"get chassisNote name=nobody\ntables\n", "", 1, "line 1: error 37: no such row: chassisNote name=nobody\n",
       true},
      {"get chassisNote name=nobody\ntables\n", "--stop-on-error", 1,
       "line 1: error 37: no such row: chassisNote name=nobody\n", false},
      {"tables\nbogus\n", "--stop-on-error", 1, "line 2: unknown command 'bogus' (try help)\n", true},
      {"", "--run-ms -5", 2, "chassis: --run-ms takes a number of milliseconds from 0 to 4294967295, not '-5'\n", false},
      {"", "--run-ms 5x", 2, "chassis: --run-ms takes a number of milliseconds from 0 to 4294967295, not '5x'\n", false},
      {"", "--run-ms 4294967296", 2,
       "chassis: --run-ms takes a number of milliseconds from 0 to 4294967295, not '4294967296'\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + c.args);
    BoardRun r = run_board(c.script, c.args);
    EXPECT_EQ(r.status, c.status);
    size_t at = std::min(r.err.find("line "), r.err.find("chassis: --"));
    EXPECT_EQ(at == std::string::npos ? "" : r.err.substr(at, r.err.find('\n', at) + 1 - at), c.err) << r.err;
    EXPECT_EQ(r.out.find("smf> tables\nchassisNote  (get next") != std::string::npos, c.second_run) << r.out;
    EXPECT_EQ(r.out.find("error 37"), std::string::npos);
  }
}

// Real-frame options are checked before any device is touched.
TEST(ConsoleScript, TapAndPcapOptionsAreCheckedFirst) {
  struct Case {
    const char* args;
    int status;
    const char* err;
  } cases[] = {
      {"--tap eth.1.5", 2, "chassis: --tap eth.1.5: the port is eth.<slot>.<port>, then =<device>\n"},
      {"--tap eth.1.5=a/b", 2,
       "chassis: --tap eth.1.5=a/b: the device name has only letters, digits, '_', '-' and '.'\n"},
      {"--tap eth.1.5=tapx", 2, "chassis: --tap eth.1.5=tapx: the board's ports are eth.2.1 to eth.2.44\n"},
      {"--tap eth.2.45=tapx", 2, "chassis: --tap eth.2.45=tapx: the board's ports are eth.2.1 to eth.2.44\n"},
      {"--tap eth.2.44=tapx --tap eth.2.44=tapy", 2,
       "chassis: --tap eth.2.44=tapy: the port or the device is given twice\n"},
      {"--pcap /nonexistent-dir/x.pcap", 1, "chassis: --pcap /nonexistent-dir/x.pcap: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    BoardRun r = run_board("", c.args);
    EXPECT_EQ(r.status, c.status);
    size_t at = r.err.find("chassis: --");
    EXPECT_EQ(at == std::string::npos ? "" : r.err.substr(at, r.err.find('\n', at) + 1 - at), c.err) << r.err;
  }
}

// The management port through the console: its state row is its driver's
// answer, its link follows the driver's, a group MAC is refused in words.
TEST(ConsoleScript, TheManagementPortShowsItsState) {
  std::string a = answers(run_chassis(
      "get ethMgmtOper\nmgmtlink down\nget ethMgmtOper\nmodify ethMgmtConfig adminMac=ff:ff:ff:ff:ff:ff\n"
      "modify ethMgmtConfig adminMac=02:00:00:00:00:07 physpeed=10M\nmgmtlink sideways\nmgmtlink up\nquit\n",
      "", 1));
  EXPECT_NE(a.find("smf> get ethMgmtOper\nethMgmtOper ifIndex=ethMgmt.2 ifindexNum=0x72000000 portType=fastEthernet "
                   "operStatus=up operMac=00:1a:5c:10:00:00 aNegStatus=complete aNegDuplex=fullDuplex aNegSpeed=100M "
                   "linkStatus=linkPass RXframes=0"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("ethMgmtLink link down  mac 00:1a:5c:10:00:00  auto  grants "), std::string::npos);
  EXPECT_NE(a.find("aNegStatus=inProgress linkStatus=linkFail"), std::string::npos);
  EXPECT_NE(a.find("line 4: error 35: refused: Cannot assign MAC address that is not unicast. (in adminMac)\n"),
            std::string::npos);
  EXPECT_NE(a.find("line 6: mgmtlink takes up or down at most\n"), std::string::npos);
  EXPECT_NE(a.find("smf> mgmtlink up\n"), std::string::npos);
  EXPECT_NE(a.find("ethMgmtLink link up  mac 02:00:00:00:00:07  10M half  grants "), std::string::npos);
}

// The router's addresses as its routing daemon pulled them: a configured one
// by its interface's name, one the system put on marked as such.
TEST(ConsoleScript, TheRoutersAddressesAreListedByInterfaceWithTheSystemsMarked) {
  std::string a = quiet(answers(run_chassis(
      "addresses\ncreate vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\n"
      "portlink eth.2.5 up\ncreate ipIfAdd loLayer=vlan.10\n"
      "create ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\naddresses\naddresses now\nquit\n",
      "", 1)));
  EXPECT_NE(a.find("smf> create ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\nok\nsmf> addresses\n"),
            std::string::npos)
      << a;
  EXPECT_NE(a.substr(a.find("netMask=/24\nok\nsmf> addresses\n")).find("\nvlan.10 10.1.1.1/24\n"), std::string::npos)
      << a;
  EXPECT_NE(a.find("line 8: addresses takes nothing\n"), std::string::npos) << a;
  uint32_t vsa = 0;
  ASSERT_TRUE(peers::if_index("vsa.1", &vsa));
  EXPECT_EQ(console_address_lines({{vsa, 3, 0x0A050001, 0xFFFFFF00, 0, 0, 0x80000000},
                                   {vsa, 3, 0x0A060001, 0xFFFF0000, 0, 0, 0}}),
            "vsa.1 10.5.0.1/24 system\nvsa.1 10.6.0.1/16\n");
  EXPECT_EQ(console_address_lines({}), "no addresses\n");
}

// The address redirected redundancy-service traffic goes to: the lowest
// address of the up interfaces, a redirectTraffic one first.
TEST(ConsoleScript, TheRedirectAddressFollowsTheAddressesAndTheirInterfaces) {
  std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "walk ipRedirectTraffic\nmodify ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 redirectTraffic=true\n"
      "walk ipRedirectTraffic\nportlink eth.2.5 down\nwalk ipRedirectTraffic\nquit\n")));
  const std::string mgmt = "smf> walk ipRedirectTraffic\nipRedirectTraffic ipAddress=10.0.1.2\n";
  const size_t first = a.find(mgmt);
  ASSERT_NE(first, std::string::npos) << a;
  const size_t flagged = a.find("smf> walk ipRedirectTraffic\nipRedirectTraffic ipAddress=10.1.1.1\n", first);
  ASSERT_NE(flagged, std::string::npos) << a;
  EXPECT_NE(a.find(mgmt, flagged), std::string::npos) << "its interface down\n" << a;
}

}  // namespace

// A VLAN and two of its ports through the console: the hardware holds the
// VLAN, and the ports carry it untagged as their default VLAN. (The members
// reach the hardware's VLAN once their ports have a link.)
// A network namespace of the test's own holding TAP devices that are up, for
// a board run inside it; `why` says why the machine allows none.
struct TapNamespace {
  std::string name = "scpcon" + std::to_string(getpid());
  std::string why;
  bool made = false;
  explicit TapNamespace(std::initializer_list<const char*> taps) {
    if (access("/dev/net/tun", R_OK | W_OK) != 0 || !ip("netns add " + name)) {
      why = "no network namespace with TAP devices here (needs root)";
      return;
    }
    made = true;
    for (const char* t : taps)
      if (!ip("-n " + name + " tuntap add mode tap name " + t) || !ip("-n " + name + " link set " + t + " up"))
        why = "no TAP device in a network namespace here";
  }
  ~TapNamespace() {
    if (made) ip("netns del " + name);
  }
  static bool ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }
  std::string under() const { return "ip netns exec " + name + " "; }
};

// A VLAN with two ports through the console, one of them given by its layer
// name: the rows keep the numbers, the hardware has the VLAN and the ports
// carry it untagged. A member is registered only once its port has a link:
// without one the hardware shows the ports down and no members; with TAPs
// that are up behind the ports both are members, untagged and forwarding.
TEST(ConsoleScript, AVlanWithTwoPortsReachesTheHardware) {
  const std::string script =
      "create vlanId vlanName=blue vlanId=10\ncreate vlanIfAdd vlanName=blue port=eth.2.1\n"
      "create vlanIfAdd vlanName=blue port=-2113798144\nwalk vlanIfAdd\nhardware vlans\nhardware ports\nquit\n";
  std::string a = answers(run_chassis(script));
  EXPECT_NE(a.find("smf> walk vlanIfAdd\nvlanIfAdd vlanName=blue port=eth.2.1\n"
                   "vlanIfAdd vlanName=blue port=eth.2.2\n"
                   "smf> hardware vlans\nvlan 10 ifIndex=vlan.10 vSwitch=0 vRouter=0 options=1,0 members=0\n"),
            std::string::npos)
      << a;
  for (const char* port : {"port 1 np=0 ifIndex=eth.2.1 enabled link=down",
                           "port 2 np=0 ifIndex=eth.2.2 enabled link=down"}) {
    size_t at = a.find(port);
    ASSERT_NE(at, std::string::npos) << port;
    EXPECT_NE(a.find("brouter=1 vlan=10 ", at), std::string::npos) << port;
  }

  TapNamespace ns({"tap1", "tap2"});
  if (!ns.why.empty()) GTEST_SKIP() << ns.why;
  a = answers(run_chassis(script, "--tap eth.2.1=tap1 --tap eth.2.2=tap2", 0, ns.under()));
  EXPECT_NE(a.find("vlan 10 ifIndex=vlan.10 vSwitch=0 vRouter=0 options=1,0 members=2\n"
                   "  member lower=eth.2.1 port=1 up ifIndex=vlan.10.1 untagged forwarding "),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("  member lower=eth.2.2 port=2 up ifIndex=vlan.10.2 untagged forwarding "), std::string::npos);
}

// A LAG of two ports in a VLAN through the console: with their cables plugged
// the members join the hardware group with their weights and one flood port,
// and the VLAN holds the group as its member.
TEST(ConsoleScript, ALagInAVlanReachesTheHardwareGroup) {
  std::string a = quiet(answers(run_chassis(
      "create lagId lagName=foo#1\ncreate lagAddPort lagName=foo#1 port=-2113601536\n"
      "create lagAddPort lagName=foo#1 port=-2113536000\nportlink 5 up\nportlink 6 up\nportlink 99 up\n"
      "create vlanId vlanName=blue vlanId=10\ncreate vlanIfAdd vlanName=blue port=1610678272\n"
      "hardware lags\nhardware vlans\nquit\n",
      "", 1)));
  EXPECT_NE(a.find("smf> portlink 6 up\nport 6 np=0 ifIndex=eth.2.6 enabled link=up speed=100M "), std::string::npos)
      << a;
  EXPECT_NE(a.find("smf> portlink 99 up\nline 6: no such port '99'; portlink takes a port (its name, eth.2.5, or its "
                   "number from 1 to 44) and up or down\n"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("smf> hardware lags\nlag ifIndex=lag.1 enabled members=2\n"
                   "  member ifIndex=eth.2.5 port=5 up weight=100 flood\n"
                   "  member ifIndex=eth.2.6 port=6 up weight=100\n"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("smf> hardware vlans\nvlan 10 ifIndex=vlan.10 vSwitch=0 vRouter=0 options=1,0 members=1\n"
                   "  member lower=lag.1 group ifIndex=vlan.10.1 untagged forwarding "),
            std::string::npos)
      << a;
}

// A walk of the LAG tables starts below every LAG's name and goes through
// each LAG's process in the order of their ids: each LAG's status row, then
// its members by port.
TEST(ConsoleScript, TheLagTablesAreWalkedAcrossTheLags) {
  std::string a = quiet(answers(run_chassis(
      "create lagId lagName=foo#1\ncreate lagId lagName=bar#2\ncreate lagAddPort lagName=foo#1 port=-2113536000\n"
      "create lagAddPort lagName=foo#1 port=-2113601536\ncreate lagAddPort lagName=bar#2 port=-2113470464\n"
      "walk lagIfStatus\nwalk lagStatus\nquit\n")));
  EXPECT_NE(a.find("smf> walk lagIfStatus\n"
                   "lagIfStatus lagName=foo#1 port=eth.2.5 lagIfIndex=lag.1.2 operWeight=0\n"
                   "lagIfStatus lagName=foo#1 port=eth.2.6 lagIfIndex=lag.1.1 operWeight=0\n"
                   "lagIfStatus lagName=bar#2 port=eth.2.7 lagIfIndex=lag.2.1 operWeight=0\n"
                   "smf> walk lagStatus\nlagStatus lagName=foo#1 lagIfIndex=lag.1 "),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("\nlagStatus lagName=bar#2 lagIfIndex=lag.2 "), std::string::npos) << a;
}

// An ACL bound by name to the IP interface on vlan.10: the answer comes once
// the policy service reports the download of its rules completed, the walk
// shows the binding by the interface's name and the hardware holds the ACL's
// final rule; a second ACL in that direction and an interface that is not
// there are refused in words. The stored binding is downloaded again at the
// next start; unbound, its rule leaves the hardware.
TEST(ConsoleScript, AnAclBoundToAVlansIpInterfaceIsAnsweredWhenItsDownloadCompletes) {
  std::string cfg = scratch("chassis_acl");
  std::remove(cfg.c_str());
  const std::string vlan =
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\n";
  std::string a = quiet(answers(run_chassis(
      vlan + "create ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=blocklist\n"
             "walk ip_if_acl_cfg\nhardware downloads\nhardware rules\n"
             "create ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=other\n"
             "create ip_if_acl_cfg IpInterface=vlan.20 IpIfAclDir=out IpIfAclName=blocklist\nquit\n",
      "--config " + cfg, 1)));
  auto after = [&](const std::string& text, const std::string& from) {
    size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.substr(at + from.size());
  };
  // The answer follows the download's progress lines.
  std::string bound = after(a, "smf> create ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=blocklist\n");
  EXPECT_EQ(bound.substr(bound.find_first_not_of('\n'), 3), "ok\n") << a;
  for (const char* shown : {
           "smf> walk ip_if_acl_cfg\nip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=blocklist\n",
           "smf> hardware downloads\ndownload 1 vRouter=0 completed ",
           " inbound\n  rule ",
           " dst=0.0.0.0-255.255.255.255 proto=0-255 priority=0 action=0 option=0 value=0 deny hits=0\nsmf> ",
           "line 9: error 38: the row already exists: ACL already set on this interface.\n",
           "line 10: error 37: no such row: ip_if_acl_cfg IpInterface=vlan.20 IpIfAclDir=out: Interface must be "
           "created before ACL can be applied to it.\n",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  EXPECT_NE(read_file(cfg).find("ip_if_acl_cfg IpInterface=1342832640 IpIfAclDir=in IpIfAclName=blocklist\n"),
            std::string::npos)
      << read_file(cfg);

  std::string again = quiet(answers(run_chassis(
      "walk ip_if_acl_cfg\nhardware downloads\nremove ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in\n"
      "walk ip_if_acl_cfg\nhardware rules\nquit\n",
      "--config " + cfg)));
  for (const char* shown : {
           "smf> walk ip_if_acl_cfg\nip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=blocklist\n",
           "smf> hardware downloads\ndownload 1 vRouter=0 completed ",
           "smf> walk ip_if_acl_cfg\nno rows\n",
       })
    EXPECT_NE(again.find(shown), std::string::npos) << shown << "\n" << again;
  EXPECT_EQ(after(again, "smf> hardware rules\n").find(" inbound\n"), std::string::npos) << again;
  std::remove(cfg.c_str());
}

// A list made through the console and its rules, bound inbound on vlan.10:
// the binding's answer comes after the download's progress lines, the walks
// show the list, its rules with their hits and the binding by interface
// name, and the hardware holds the rules in their order, the final one last.
TEST(ConsoleScript, AListAndItsRulesBoundToAVlanShowInTheWalksAndTheHardware) {
  const std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\n"
      "create ip_acl_cfg IpAclName=web IpAclDescr=\"web servers\"\n"
      "create ip_acl_rule_cfg IpAclName=web IpAclRuleIndex=20 IpAclRuleAction=permit\n"
      "create ip_acl_rule_cfg IpAclName=web IpAclRuleIndex=10 IpAclRuleAction=deny IpAclRuleProto=icmp "
      "IpAclRuleSrcAddrs=10.1.10.5\n"
      "create ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=web\n"
      "walk ip_acl_status\nwalk ip_acl_rule_status\nwalk ip_if_acl_status\nwalk ip_if_acl_rule_status\n"
      "hardware rules\nquit\n")));
  auto after = [&](const std::string& from) {
    size_t at = a.find(from);
    return at == std::string::npos ? std::string() : a.substr(at + from.size());
  };
  // The download's progress lines (a dot a second while the agent applies
  // the rules), then the result.
  const std::string bound = after("smf> create ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=web\n");
  EXPECT_EQ(bound.find_first_not_of(".\n"), bound.find("ok\nsmf> walk ip_acl_status\n")) << a;
  for (const char* shown : {
           "smf> walk ip_acl_status\nip_acl_status IpAclName=web IpAclState=active IpAclIfs=\"vlan.10-in \"\n",
           "smf> walk ip_acl_rule_status\nip_acl_rule_status IpAclName=web IpAclRuleIndex=10 ",
           " IpAclRuleHits=0 IpAclRuleOverlappedBy=0\nip_acl_rule_status IpAclName=web IpAclRuleIndex=20 ",
           "smf> walk ip_if_acl_status\nip_if_acl_status IpInterface=vlan.10 IpIfAclDir=in IpIfAclState=active "
           "IpIfAclHits=0\n",
           "smf> walk ip_if_acl_rule_status\nip_if_acl_rule_status IpInterface=vlan.10 IpIfAclDir=in "
           "IpIfAclRuleIndex=10 IpIfAclName=web IpIfAclRuleHits=0\nip_if_acl_rule_status IpInterface=vlan.10 "
           "IpIfAclDir=in IpIfAclRuleIndex=20 IpIfAclName=web IpIfAclRuleHits=0\nsmf> ",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  // The hardware's table of the interface inbound: 10, 20, then the final
  // rule, none of them hit yet.
  std::istringstream hw(after(" inbound\n"));
  std::vector<std::string> rules;
  for (std::string line; std::getline(hw, line) && line.rfind("  rule ", 0) == 0;) rules.push_back(line);
  const std::string any = " src=0.0.0.0-255.255.255.255 dst=0.0.0.0-255.255.255.255 proto=0-255 ";
  const struct {
    const char* match;
    const char* does;
  } want[] = {{" src=10.1.10.5-10.1.10.5 dst=0.0.0.0-255.255.255.255 proto=1-1 ", " deny "},
              {any.c_str(), " permit hits=0"},
              {any.c_str(), " deny hits=0"}};
  ASSERT_EQ(rules.size(), std::size(want)) << a;
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_NE(rules[i].find(want[i].match), std::string::npos) << rules[i];
    EXPECT_NE(rules[i].find(want[i].does), std::string::npos) << rules[i];
    EXPECT_EQ(rules[i].substr(rules[i].size() - 7), " hits=0") << rules[i];
  }
}

// The console as virtual router 0's NAT sender and as its ARP-owning
// applications: a range's addresses show among the router's, an entry shows
// its application and where it is installed, following its interface's
// state, and an application's end takes its entries.
TEST(ConsoleScript, NatRangesAndApplicationArpEntriesAreSentAndListedByInterface) {
  std::string a = quiet(answers(run_chassis(
      "create vlanId vlanName=v10 vlanId=10\ncreate vlanIfAdd vlanName=v10 port=eth.2.5\nportlink eth.2.5 up\n"
      "create ipIfAdd loLayer=vlan.10\ncreate ipIfAddr loLayer=vlan.10 ipAddr=10.1.1.1 netMask=/24\n"
      "nat add 1 10.1.1.10-10.1.1.11 dev vlan.10\nnat add 1 10.1.1.20 dev vlan.10\nnat add 2 10.1.1.9-10.1.1.8 dev vlan.10\n"
      "nat add 3 20.0.0.0-20.0.16.0 dev vlan.10\nnat add 4 10.1.1.30 dev vlan.20\nnat\naddresses\n"
      "app-arp add 10.1.1.5\napp-arp add 10.1.1.7 app probe\napp-arp add 20.1.1.1 app probe\n"
      "app-arp add 30.0.0.1 dev vlan.10\nportlink eth.2.5 down\napp-arp\nportlink eth.2.5 up\napp-arp\n"
      "app-arp end probe\napp-arp del 10.1.1.5\napp-arp del 10.1.1.5\napp-arp\nnat del 1\nnat\naddresses\nquit\n",
      "", 1)));
  for (const char* shown : {
           "smf> nat add 1 10.1.1.10-10.1.1.11 dev vlan.10\nrange 1 10.1.1.10-10.1.1.11 added on vlan.10\n",
           "line 7: refused: range 1 exists\n",
           "line 8: refused: the first address is above the last\n",
           "line 9: refused: a range holds at most 4096 addresses\n",
           "line 10: refused: vlan.20 has no interface of ip.0\n",
           "smf> nat\nrange 1 10.1.1.10-10.1.1.11 on vlan.10 (2 addresses)\nsmf> addresses\n",
           "vlan.10 10.1.1.10/32 system\nvlan.10 10.1.1.11/32 system\n",
           "smf> app-arp add 10.1.1.5\nconsole.app 10.1.1.5 on vlan.10\n",
           "smf> app-arp add 20.1.1.1 app probe\nprobe 20.1.1.1 waiting: no interface holds its subnet\n",
           "line 16: refused: the ARP cache did not take 30.0.0.1\n",
           "smf> app-arp\nconsole.app 10.1.1.5 waiting: vlan.10 is down\nconsole.app 30.0.0.1 refused by the ARP cache\n"
           "probe 10.1.1.7 waiting: vlan.10 is down\nprobe 20.1.1.1 waiting: no interface holds its subnet\n",
           "smf> app-arp\nconsole.app 10.1.1.5 on vlan.10\nconsole.app 30.0.0.1 refused by the ARP cache\n"
           "probe 10.1.1.7 on vlan.10\n",
           "smf> app-arp end probe\napplication probe ended\nsmf> app-arp del 10.1.1.5\nconsole.app 10.1.1.5 deleted\n",
           "line 23: refused: console.app has no entry 10.1.1.5\n",
           "smf> app-arp\nconsole.app 30.0.0.1 refused by the ARP cache\nsmf> nat del 1\nrange 1 removed from vlan.10\n"
           "smf> nat\nno NAT ranges\n",
       })
    EXPECT_NE(a.find(shown), std::string::npos) << shown << "\n" << a;
  EXPECT_EQ(a.substr(a.find("smf> nat del 1")).find("10.1.1.10/32"), std::string::npos) << a;
}
