// Boots the emulated board on the real clock: the simulated peers, then the
// three load modules from their configuration blocks, whose classes the
// application manager starts; then shows what runs and what was raised.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "garnivo/module.h"
#include "appmgr/module.h"
#include "hestrung/module.h"
#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ombrel/module.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"
#include "console.h"
#include "mgmt_link_console.h"
#include "port_link_console.h"
#include "vswitch_console.h"
#include "address_console.h"
#include "lb_console.h"
#include "nat_console.h"
#include "route_console.h"
#include "shell_console.h"
#include "vrrp_console.h"
#include "console_run.h"
#include "event_words.h"
#include "config_store.h"
#include "arp_vext.h"
#include "chassis_vext.h"
#include "embmgt_vext.h"
#include "ethLag_vext.h"
#include "ether_vext.h"
#include "eventfilter_vext.h"
#include "icmp_vext.h"
#include "ifStack_vext.h"
#include "ifTable_vext.h"
#include "ip_acl_vext.h"
#include "ip_vext.h"
#include "notes.h"
#include "shc_vext.h"
#include "stp_vext.h"
#include "switchProvisioning_vext.h"
#include "vlan_vext.h"
#include "sock_tcp_vext.h"
#include "vrrp_vext.h"
#include "peers/app_manager.h"
#include "peers/debug_ring.h"
#include "peers/event_manager.h"
#include "peers/frame_io.h"
#include "peers/hal_agent.h"
#include "peers/if_names.h"
#include "peers/lag_manager.h"
#include "peers/layer_mgr.h"
#include "peers/log_manager.h"
#include "peers/memory_server.h"
#include "peers/mgmt_app.h"
#include "peers/name_server.h"
#include "peers/platform_process.h"
#include "peers/reserve_pool.h"
#include "peers/smf_broker.h"
#include "peers/vext_parser.h"
#include "utils/platform.h"

namespace {

ose::Kernel* g_kernel = nullptr;

void on_signal(int) {
  if (g_kernel) g_kernel->request_stop();
}

void usage() {
  fprintf(stderr,
          "usage: chassis [--run-ms N] [--restart-mgmt] [--config FILE] [--stop-on-error]\n"
          "               [--tap eth.<slot>.<port>=<device>]... [--pcap FILE]\n"
          "  without --run-ms the management console runs on standard input (the exit status is 0 only\n"
          "  when every command succeeded; --stop-on-error ends it at the first that fails); with it the\n"
          "  board runs N ms (0 until interrupted). --config keeps the broker's stored rows in FILE (read at\n"
          "  start; each change journaled in FILE.journal and folded into FILE); without it the board starts\n"
          "  from its built-in default configuration.\n"
          "  --tap backs a front port with a host TAP device (created when missing, in the network namespace\n"
          "  the board runs in); --pcap writes every frame the ports send or receive to FILE.\n");
}

// The management process dies; the keep-alive process creates it again, and
// the new one takes over every instance of the module.
void restart_management(ose::Kernel& k, const char* identity, const char* mgmt_name) {
  ose::PROCESS old = 0, now = 0;
  if (!ose::hunt(mgmt_name, 0, &old, nullptr)) return;
  ose::kill_proc(old);
  // The new process registers the event formats again (1 s) before it takes
  // the agent over and the agent registers its tables again.
  k.run_for(1500);
  ose::hunt(mgmt_name, 0, &now, nullptr);
  auto* ctx = static_cast<ModuleContext*>(k.module_data(identity));
  if (!ctx) return;
  size_t watched = 0, total = ctx->dizeProcessList.size();
  for (const auto& [pid, p] : ctx->dizeProcessList) watched += ose::get_envp(ose::get_bid(pid), "DIZE_PID") == now;
  printf("chassis: %s management process 0x%x killed; re-created as 0x%x, %zu of %zu instances name it\n", identity,
         old, now, watched, total);
}

struct ClassStart {
  const char* name;
  uint8_t subscriber, realm;
  std::vector<std::string> args;
};

struct ModulePlan {
  const LoadModuleImage& image;
  const char* mgmt_name;
  std::vector<ClassStart> classes;
};

void print_board(const peers::BoardRecord& b) {
  auto dotted = [](uint32_t a) {
    char t[16];
    snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return std::string(t);
  };
  printf("chassis: board type %u with %u network processors, system %s slot %u, MAC "
         "%02x:%02x:%02x:%02x:%02x:%02x, address %s/%s\n",
         b.platform_type, b.num_nps, b.system_name.c_str(), b.slot, b.mac[0], b.mac[1], b.mac[2], b.mac[3], b.mac[4],
         b.mac[5], dotted(b.ip_address).c_str(), dotted(b.ip_mask).c_str());
}

// The board as the platform client sees it, asked by the driver with a
// client state of its own.
void print_platform_client() {
  ModuleContext own;
  ose::set_module_data(&own);
  if (PlatInfo* info = platGetInfo()) {
    printf("\nplatform client: slot %u type %u, %u network processors, platform address 0x%06x, "
           "features 2/4/20 %d/%d/%d, hunt name of slot 0 ",
           platGetSlot(info), platGetPlatType(info), platGetNumNps(info), platGetAddress(info),
           platHasFeature(info, 2), platHasFeature(info, 4), platHasFeature(info, 20));
    char name[80];
    uint32_t base = 0;
    platMakeHuntName(info, "platProc", &base, name, sizeof name);
    printf("\"%s\"\n", name);
    if (PlatInfo* stats = platGetStats(32))
      printf("platform client: %u temperature sensors (first %d C), %u fans, %u power supplies\n",
             platGetNumTemp(stats), platGetStatsTemp(stats, 0), platGetNumFans(stats), platGetNumPower(stats));
    uint32_t load = 0;
    if (platGetCPULoad(32, &load) == 0) printf("platform client: CPU load %u%%\n", load);
  }
  ose::set_module_data(nullptr);
}

// The kernel's processes, one a line, as the boot prints them and the
// console's "processes" shows them.
std::string process_list(ose::Kernel& k) {
  std::string out;
  char line[256];
  snprintf(line, sizeof line, "%-10s %-10s %-4s %-16s %-13s %-10s %-22s %s\n", "pid", "block", "pri", "status",
           "stack/asked", "module", "block name", "process");
  out += line;
  for (const auto& p : k.processes()) {
    std::string st;
    if (p.status & ose::OS_RUNNING) st += "running ";
    if (p.status & ose::OS_READY) st += "ready ";
    if (p.status & ose::OS_RECEIVE) st += "receive ";
    if (p.status & ose::OS_DELAY) st += "delay ";
    if (p.status & ose::OS_STOPPED) st += "stopped ";
    // The high-water mark of the process's stack against what it asked for
    // (the host stack is larger, so a process past its size still runs).
    std::string stack = std::to_string(p.stack_used) + "/" + std::to_string(p.stack_size) +
                        (p.stack_size && p.stack_used > p.stack_size ? "!" : "");
    snprintf(line, sizeof line, "0x%-8x 0x%-8x %-4u %-16s %-13s %-10s %-22s ", p.pid, p.bid, p.priority, st.c_str(),
             stack.c_str(), p.module.empty() ? "-" : p.module.c_str(), p.block.c_str());
    out += line + p.name + "\n";
  }
  return out;
}

// Each module's card as its management process learnt it.
void print_identity(ose::Kernel& k, const char* identity) {
  auto* ctx = static_cast<ModuleContext*>(k.module_data(identity));
  if (!ctx) return;
  printf("%s: card at platform address 0x%06x (slot %u)\n", identity, ctx->dize_address,
         (ctx->dize_address >> 16) & 0xFF);
}

// Prints each event as the log would show it: time, module, process,
// severity and the text the log manager renders from its format.
class EventLog {
 public:
  EventLog(ose::Kernel& k, const peers::LogManager& log) : k_(k), log_(log) {}

  void print(const peers::Reply& e) {
    time_t t = static_cast<time_t>(e.u32(peers::evtmgr::kTime));
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime(&t));
    ose::PROCESS raiser = e.u32(peers::evtmgr::kPid);
    std::string text = log_.render(e.bytes).value_or(board_event_text(e.bytes).value_or(""));
    if (text.empty()) {
      char id[40];
      snprintf(id, sizeof id, "event 0x%x (no format)", e.u32(peers::evtmgr::kId));
      text = id;
    }
    printf("%s  %-9s %-16s %-13s %s\n", when, who(e.sender).module.c_str(), who(raiser).name.c_str(),
           peers::severity_name(e.u32(peers::evtmgr::kSeverity)), text.c_str());
    fflush(stdout);
  }

 private:
  struct Who {
    std::string module, name;
  };
  // Processes are looked up once: an event's sender is alive when it arrives,
  // and a raiser that is gone by then shows by its id.
  const Who& who(ose::PROCESS pid) {
    auto it = known_.find(pid);
    if (it != known_.end()) return it->second;
    for (const auto& p : k_.processes())
      if (!known_.count(p.pid)) known_[p.pid] = Who{p.module.empty() ? "-" : p.module, p.name};
    it = known_.find(pid);
    if (it != known_.end()) return it->second;
    char id[16];
    snprintf(id, sizeof id, "0x%x", pid);
    return known_[pid] = Who{"-", id};
  }

  ose::Kernel& k_;
  const peers::LogManager& log_;
  std::map<ose::PROCESS, Who> known_;
};

void print_memory(ose::Kernel& k, const peers::MemoryServer& mms, const std::vector<const char*>& modules) {
  printf("\n%-10s %12s %12s %11s %14s %12s\n", "module", "heap bytes", "heap free", "free blocks", "region bytes",
         "arena used");
  for (const char* id : modules) {
    auto* ctx = static_cast<ModuleContext*>(k.module_data(id));
    if (!ctx) continue;
    uint32_t allocated = 0, total = 0, lists = 0, blocks = 0;
    dblq* heads = nullptr;
    if (ctx->mem.dize_heap) dize_get_heap_info(ctx->mem.dize_heap, &heads, &allocated, &total, &lists);
    // The free lists, one per size class.
    for (uint32_t i = 0; i < lists; ++i)
      for (dblq* e = dblnext(&heads[i]); e != &heads[i]; e = dblnext(e)) ++blocks;
    printf("%-10s %12u %12u %11u %14u %12u   (limit %u)\n", id, total, total - allocated, blocks,
           ctx->mem.total_allocated_, mms.in_use(id), 64u << 20);
  }
  printf("\nmemory server regions:\n");
  for (const auto& r : mms.regions())
    printf("  0x%08x %9u  %-10s 0x%-8x %s\n", r.address, r.size, r.module.empty() ? "-" : r.module.c_str(),
           r.requester, r.name.c_str());
}

}  // namespace

// A count of milliseconds: decimal digits only, within 32 bits.
bool parse_ms(const char* text, unsigned* out) {
  if (!*text || strspn(text, "0123456789") != strlen(text)) return false;
  errno = 0;
  unsigned long long v = strtoull(text, nullptr, 10);
  if (errno || v > UINT32_MAX) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

int main(int argc, char** argv) {
  unsigned run_ms = 0;
  std::string config;
  bool timed = false;
  bool restart_mgmt = false;
  bool stop_on_error = false;
  std::vector<peers::TapSpec> taps;
  std::string pcap_path;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--restart-mgmt")) {
      restart_mgmt = true;
    } else if (!strcmp(argv[i], "--stop-on-error")) {
      stop_on_error = true;
    } else if (!strcmp(argv[i], "--config") && i + 1 < argc && argv[i + 1][0]) {
      config = argv[++i];
    } else if (!strcmp(argv[i], "--tap") && i + 1 < argc) {
      std::string error;
      auto spec = peers::parse_tap_spec(argv[++i], &error);
      if (!spec) {
        fprintf(stderr, "chassis: %s\n", error.c_str());
        usage();
        return 2;
      }
      taps.push_back(*spec);
    } else if (!strcmp(argv[i], "--pcap") && i + 1 < argc && argv[i + 1][0]) {
      pcap_path = argv[++i];
    } else if (!strcmp(argv[i], "--run-ms") && i + 1 < argc) {
      timed = true;
      if (!parse_ms(argv[++i], &run_ms)) {
        fprintf(stderr, "chassis: --run-ms takes a number of milliseconds from 0 to %u, not '%s'\n", UINT32_MAX,
                argv[i]);
        usage();
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }

  ose::Kernel k{ose::KernelConfig{.clock = ose::Clock::Real, .flash_root = CHASSIS_FLASH_DIR}};
  g_kernel = &k;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  printf("chassis: board booted on the real clock (system %s, flash volume /ftl0 at %s)\n",
         k.config().system_name.c_str(), k.config().flash_root.c_str());

  // The platform's side: the board's platform process, debug ring, memory
  // server, reserve pool, name server, log and event managers, application
  // manager.
  peers::BoardRecord board = peers::boards::talvern();
  board.ip_address = 0x0A000102;
  board.ip_mask = 0xFFFFFF00;
  board.statistics[6] = 38;  // temperature sensor 0
  board.cpu_load = 7;
  peers::PlatformProcess platform(k, board);
  print_board(board);
  peers::DebugRing ring(k);
  peers::MemoryServer mms(k);
  peers::ReservePool reserve(k);
  peers::NameServer::start(k);
  // The hardware behind the board's ports, programmed through its agent.
  peers::HalAgent hal(k, board);
  // Real frames: the pcap file first, so that it holds a TAP's first frame.
  std::unique_ptr<peers::PcapFile> pcap;
  if (!pcap_path.empty()) {
    pcap = std::make_unique<peers::PcapFile>(hal, pcap_path);
    if (!pcap->ok()) {
      fprintf(stderr, "chassis: --pcap %s\n", pcap->error().c_str());
      return 1;
    }
    printf("chassis: frames of every port written to %s\n", pcap_path.c_str());
  }
  // Every --tap is checked before any device is opened.
  for (const peers::TapSpec& t : taps) {
    bool taken = false;
    for (const peers::TapSpec& u : taps) taken |= &u < &t && (u.port == t.port || u.device == t.device);
    // Ports are named as the layers name them: the platform's slot plus 1.
    unsigned slot = board.slot + 1;
    if (t.slot != slot || t.port > hal.state().ports.size() || taken) {
      fprintf(stderr, "chassis: --tap eth.%u.%u=%s: %s\n", t.slot, t.port, t.device.c_str(),
              taken ? "the port or the device is given twice"
                    : ("the board's ports are eth." + std::to_string(slot) + ".1 to eth." + std::to_string(slot) +
                       "." + std::to_string(hal.state().ports.size()))
                          .c_str());
      return 2;
    }
  }
  std::vector<std::unique_ptr<peers::TapPort>> tap_ports;
  for (const peers::TapSpec& t : taps) {
    tap_ports.push_back(std::make_unique<peers::TapPort>(k, hal, t.port, t.device));
    if (!tap_ports.back()->ok()) {
      fprintf(stderr, "chassis: --tap: %s\n", tap_ports.back()->error().c_str());
      return 1;
    }
    printf("chassis: port eth.%u.%u on TAP device %s (interface %d); its carrier is the port's link\n", t.slot,
           t.port, t.device.c_str(), tap_ports.back()->ifindex());
  }
  // The layer manager, and the redundancy service, so that layers can become ready.
  peers::LayerMgr layer_mgr(k);
  // Virtual router 0's routing daemon, which the console's route commands speak as.
  uint32_t ip_layer = 0;
  peers::if_index("ip.0", &ip_layer);
  peers::GatedCore gated(k, 0, 0, ip_layer);
  RouteConsole route_console(gated, "ip.0");
  NatConsole nat_console(k, layer_mgr, gated, "ip.0", ip_layer);
  LbConsole lb_console(k);
  // "VSRP_service": the redundancy state, as the console's vsrp commands set it.
  peers::RedundancyService vsrp(k);
  // The management port's driver, its control and transmit processes.
  peers::EthMgmtLink mgmt_link(k);
  mgmt_link.state().link = true;  // its cable plugged in
  std::string agent_names;
  for (const std::string& a : hal.agents()) agent_names += (agent_names.empty() ? "\"" : ", \"") + a + "\"";
  printf("chassis: hardware agents %s with %zu ports\n", agent_names.c_str(), hal.state().ports.size());
  peers::LogManager logmgr(k);
  peers::EventManager evtmgr(k, {.keep = false});
  EventLog event_log(k, logmgr);
  evtmgr.on_event([&](const peers::Reply& e) { event_log.print(e); });
  VrrpConsole vrrp_console(vsrp, evtmgr);
  peers::AppManager appmgr(k);
  peers::SmfBroker broker(k);
  // The schema parser service, to which each module announces its documents.
  peers::VextParser vext_parser(k);
  std::map<std::string, ose::PROCESS> mgmt_of;
  const std::vector<const em_DocumentMeta*> documents = {&chassis_vext_document, &ifTable_vext_document,
                                                         &ifStack_vext_document, &ether_vext_document,
                                                         &ethLag_vext_document, &ip_vext_document,
                                                         &icmp_vext_document,
                                                         &arp_vext_document,
                                                         &ip_acl_vext_document,
                                                         &eventfilter_vext_document, &embmgt_vext_document,
                                                         &vlan_vext_document, &stp_vext_document,
                                                         &switchProvisioning_vext_document, &shc_vext_document,
                                                         &vrrp_vext_document, &sock_tcp_vext_document};
  // What the broker knows of each table from its schema.
  for (const em_DocumentMeta* d : documents)
    for (uint32_t i = 0; i < d->tableCount; ++i) {
      const em_TableMeta& t = d->tables[i];
      broker.set_key_count(t.name, t.props->keyCount);
      // A named index's type, namedIndex(T), is the table T whose rows it names.
      std::vector<peers::SmfBroker::NamedKey> named;
      for (uint32_t f = 0; f < t.props->keyCount && f < t.fieldCount; ++f)
        if (t.fields[f].kind == em_FieldKind::NamedIndex) {
          std::string type = t.fields[f].schemaType ? t.fields[f].schemaType : "";
          size_t open = type.find('('), close = type.rfind(')');
          named.push_back({t.fields[f].tag, open != std::string::npos && close != std::string::npos && close > open
                                                ? type.substr(open + 1, close - open - 1)
                                                : std::string()});
        }
      broker.set_named_keys(t.name, named);
      broker.set_operations(t.name, t.props->flags & (em_OpGet | em_OpNext | em_OpCreate | em_OpModify | em_OpRemove));
      broker.set_scope(t.name, static_cast<uint8_t>(t.props->flags >> 6));
    }
  std::string refused;
  if (!broker.set_store(config_store(config, documents), &refused)) {
    fprintf(stderr, "chassis: configuration %s refused: %s\n", config.c_str(), refused.c_str());
    g_kernel = nullptr;
    return 1;
  }
  printf("chassis: stored configuration %s\n", config.empty() ? "built in (kept in memory)" : config.c_str());
  printf("chassis: events as the event manager receives them:\n");

  const std::vector<ModulePlan> plan = {
      {garnivo_image(),
       "GarnivoMgmt",
       {{"eth", 0, 0, {}}, {"ethMgmt", 0, 0, {}}, {"vlanMod", 0, 0, {}},
        {"ip", 0, 0, {}}, {"sock", 0, 0, {}}}},
      {ombrel_image(), "OmbrelMgmt", {{"ombrel", 1, 0, {}}}},  // vSwitch 1
      {hestrung_image(), "HestrungMgmt", {{"hestrung", 0, 0, {}}}},
      // Owns the event-filter tables: it makes the default filters that the others observe.
      {appmgr_image(), "appMgrMgmt", {}},
  };
  // The modules start side by side: each management process pauses a second
  // after registering its event formats before it starts classes, and those
  // pauses overlap. A module's classes start in their order, its own process
  // taking the requests one after the other.
  std::vector<ose::PROCESS> mgmts;
  for (const ModulePlan& m : plan) {
    ose::PROCESS ka = k.load_module(m.image.block, m.image.size, m.image.main);
    if (!ka) {
      fprintf(stderr, "chassis: the configuration block of %s does not load\n", m.image.identity);
      return 1;
    }
    ose::PROCESS mgmt = appmgr.start_mgmt(ka, m.mgmt_name);
    mgmt_of[m.mgmt_name] = mgmt;
    mgmts.push_back(mgmt);
    printf("chassis: loaded %s (keep-alive 0x%x, management process \"%s\" 0x%x)\n", m.image.identity, ka,
           m.mgmt_name, mgmt);
  }
  uint32_t starts = 0;
  for (size_t i = 0; i < plan.size(); ++i)
    for (const ClassStart& c : plan[i].classes)
      appmgr.start(mgmts[i], peers::StartRequest{c.name, true, 0, c.subscriber, c.realm, ++starts, c.args});
  std::map<uint32_t, peers::Reply> started;  // by the request's reference
  while (started.size() < starts) {
    auto reply = appmgr.wait_for(peers::am::kStartRestartReply);
    if (!reply) break;
    started.emplace(reply->u32(peers::am::kReplyReference), *reply);
  }
  uint32_t reference = 0;
  for (const ModulePlan& m : plan)
    for (const ClassStart& c : m.classes) {
      auto it = started.find(++reference);
      if (it == started.end() || it->second.u32(peers::am::kStatus) != 0) {
        printf("chassis:   class %s of %s did not start\n", c.name, m.image.identity);
        continue;
      }
      printf("chassis:   started %-8s as \"%s\" (0x%x)\n", c.name,
             it->second.str(peers::am::kProcName, peers::am::kProcNameWidth).c_str(),
             it->second.u32(peers::am::kPid));
    }
  // The owner of the lagId rows, a LAG process per row: its stored rows start
  // theirs now that the module runs.
  peers::LagManager lag_mgr(k);
  start_notes_process(k);
  // The early events go once every module has its formats registered and its
  // event filters; then the board settles.
  k.run_until(
      [&] {
        for (const ModulePlan& m : plan) {
          auto* ctx = static_cast<ModuleContext*>(k.module_data(m.image.identity));
          if (!ctx || !ctx->events_registered || !ctx->filter_tables_replayed || !ctx->default_filters_created)
            return false;
        }
        return true;
      },
      3000);
  k.run();
  print_platform_client();
  if (restart_mgmt) restart_management(k, plan[0].image.identity, plan[0].mgmt_name);
  printf("\n%s", process_list(k).c_str());
  printf("\nlayers as the layer manager sees them:\n%s", console_layers(layer_mgr, {}).text.c_str());
  printf("\n");
  for (const ModulePlan& m : plan) print_identity(k, m.image.identity);
  std::vector<const char*> ids;
  for (const ModulePlan& m : plan) ids.push_back(m.image.identity);
  print_memory(k, mms, ids);
  fflush(stdout);

  bool all_ok = true;
  if (!timed) {
    printf("\nmanagement console (help lists the commands)\n");
    fflush(stdout);
    peers::MgmtApp console_app(k, "console");
    Console console(console_app, documents);
    // Its ports and the layers and downlinks the layer manager heard of, by name.
    console.set_interfaces([&hal, &layer_mgr] {
      std::vector<Console::Interface> out;
      auto add = [&out](uint32_t index) {
        std::string name = peers::if_name(index);
        bool known = std::any_of(out.begin(), out.end(), [&](const Console::Interface& i) { return i.index == index; });
        if (!name.empty() && !known) out.push_back({name, index});
      };
      for (const peers::HalPort& p : hal.state().ports)
        if (p.ifIndex) add(p.ifIndex);
      for (const auto& [index, view] : layer_mgr.layers()) {
        add(index);
        for (const auto& [id, i] : view.interfaces) add((index & 0xFFFF0000) | id);
      }
      return out;
    });
    console.add_command("layers", "layers                           the layers' and interfaces' states",
                        [&layer_mgr](const std::vector<std::string>& a) { return console_layers(layer_mgr, a); });
    console.add_command("processes", "processes                        the kernel's processes and their blocks",
                        [&k](const std::vector<std::string>& a) -> Console::Reply {
                          if (!a.empty()) return {"processes takes no arguments\n", false};
                          return {process_list(k), true};
                        });
    console.add_command("hardware",
                        "hardware [ports|vlans|macs|ip|routes|arp|vrids|lags|policers|rules|downloads|mirrors|wire]  "
                        "what the hardware holds; hardware wire <port> loss=<%> delay=<ms> jitter=<ms> reorder=<%>",
                        [&hal](const std::vector<std::string>& a) -> Console::Reply {
                          if (!a.empty() && a[0] == "wire") return console_wire(hal, a);
                          if (a.size() > 1) return {"hardware takes one kind\n", false};
                          std::string shown = hal.show(a.empty() ? "" : a[0], peers::if_text);
                          return {shown, shown.rfind("unknown: ", 0) != 0};
                        });
    console.add_command("vsrp", "vsrp state <n>|die|unname|reports  the redundancy service (state 1 active)",
                        [&vrrp_console](const std::vector<std::string>& a) { return vrrp_console.vsrp(a); });
    console.add_command("evtmgr", "evtmgr event <id> [vswitch <n>]  an event to the event manager's subscribers",
                        [&vrrp_console](const std::vector<std::string>& a) { return vrrp_console.evtmgr(a); });
    console.add_command("mgmtlink", "mgmtlink [up|down]               the management port's driver and its link",
                        [&mgmt_link](const std::vector<std::string>& a) { return console_mgmtlink(mgmt_link, a); });
    console.add_command("portlink", "portlink <port> up|down          plugs or pulls a front port's cable",
                        [&hal](const std::vector<std::string>& a) { return console_portlink(hal, a); });
    console.add_command("vswitch", "vswitch [<n>]                    the virtual switch the table commands address",
                        [&console](const std::vector<std::string>& a) { return console_vswitch(console, a); });
    console.add_command("route", "route add|del <dest>/<len> [via <gateway>] [dev <lower interface>]  as the routing daemon",
                        [&route_console](const std::vector<std::string>& a) { return route_console.route(a); });
    console.add_command("routes", "routes                           the daemon's routes and their states in the router",
                        [&route_console](const std::vector<std::string>& a) { return route_console.routes(a); });
    console.add_command("shell", "shell <command> [<argument>...]  runs a module's debug shell command (shc.1)",
                        [&k](const std::vector<std::string>& a) { return console_shell(k, a); });
    console.add_command("addresses", "addresses                        the router's addresses as its daemon pulled them",
                        [&gated](const std::vector<std::string>& a) { return console_addresses(gated, a); });
    console.add_command("nat", "nat [add <id> <first>[-<last>] dev <lower interface>|del <id>]  NAT ranges, as their sender",
                        [&nat_console](const std::vector<std::string>& a) { return nat_console.nat(a); });
    console.add_command("lb", "lb [group add <id> <profile> <vRouter> [<rs>@<address>[:<port>]...]|group delete <id>|"
                        "rs add <group> <rs>@<address>[:<port>]...|rs delete <group> <rs>...]  as the load balancer",
                        [&lb_console](const std::vector<std::string>& a) { return lb_console.lb(a); });
    console.add_command("app-arp", "app-arp [add <address> [dev <lower>] [app <name>]|del <address> [app <name>]|end <name>]  "
                        "application ARP entries, as their applications",
                        [&nat_console](const std::vector<std::string>& a) { return nat_console.appArp(a); });
    console.add_command("stored", "stored                           stored lines that did not load, rows refused",
                        [&](const std::vector<std::string>&) { return config_report(broker, documents); });
    console.add_command("documents", "documents [management process]  the schema documents a module serves",
                        [&](const std::vector<std::string>& a) -> Console::Reply {
                          if (a.size() > 1) return {"documents takes one management process at most\n", false};
                          std::string out;
                          for (const auto& [name, pid] : mgmt_of) {
                            if (!a.empty() && a[0] != name) continue;
                            peers::VextListing l = vext_parser.list(pid);
                            out += name + ":";
                            for (const auto& [doc, size] : l.documents)
                              out += " " + doc + " (" + std::to_string(size) + " bytes)";
                            out += l.documents.empty() ? " none\n" : "\n";
                          }
                          if (out.empty()) return {"no such management process\n", false};
                          return out;
                        });
    all_ok = console_run(k, console, stdin, stop_on_error);
  } else if (run_ms) {
    k.run_until([&] { return k.stop_requested(); }, run_ms);
  } else {
    while (!k.stop_requested()) k.run_for(1000);
  }
  std::string text = ring.text();
  printf("\ndebug ring (%zu bytes):\n%s%s", text.size(), text.c_str(),
         text.empty() || text.back() == '\n' ? "" : "\n");
  printf("\nchassis: %s after %.3f s; %zu processes\n",
         k.stop_requested() ? "interrupted" : timed ? "run time over" : "console ended",
         k.now_us() / 1e6, k.processes().size());
  // The board is being taken down: peers go before the modules that use them, and
  // what the modules report about that is no news to the operator.
  evtmgr.on_event(nullptr);
  g_kernel = nullptr;
  return all_ok ? 0 : 1;
}
