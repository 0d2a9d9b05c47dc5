#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "garnivo/module.h"
#include "hestrung/module.h"
#include "loadmod/dize.h"
#include "ombrel/module.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/memory_server.h"
#include "peers/name_server.h"
#include "peers/platform_process.h"
#include "peers/reserve_pool.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/sysmem.h"

using namespace ose;
using wire::get32;
using wire::put32;

namespace {

const SIGSELECT kAny[] = {0};

// ---- a small module of our own, whose class entry records what it is given --------

struct Started {
  std::string name;
  int argc;
  uintptr_t restart, subscriber, realm;
  std::vector<std::string> args;
};
std::vector<Started>* g_started;

int probe_main(int argc, char** argv) {
  Started s{argv[0], argc, reinterpret_cast<uintptr_t>(argv[1]), reinterpret_cast<uintptr_t>(argv[2]),
            reinterpret_cast<uintptr_t>(argv[3]), {}};
  for (int i = 4; i < argc; ++i) s.args.push_back(argv[i]);
  g_started->push_back(s);
  for (;;) {
    SIGNAL* sig = receive(kAny);
    free_buf(&sig);
  }
}

int returning_main(int, char**) { return 0; }

// Two blocks of 4000 bytes, which an interrupt class takes from its pool.
int* g_irq_blocks;
int irq_main(int, char**) {
  void* a = sys::malloc(4000);
  void* b = sys::malloc(4000);
  *g_irq_blocks = (a != nullptr) + (b != nullptr);
  sys::free(a);
  sys::free(b);
  for (;;) {
    SIGNAL* sig = receive(kAny);
    free_buf(&sig);
  }
}

const u32 nine_sizes[] = {16, 32, 48, 64, 80, 96, 112, 128, 144, 0};
const PocDef probe_def = {"probe", "1.0", 0, probe_main, 4096, 20, 0, 4096, __lmpoc_buffer_sizes, 0x8000, 0, "lag.%1"};
const PocDef other_def = {"other", "1.0", 0, probe_main, 4096, 20, 0, 0, nine_sizes, 0x8000, 0, nullptr};
const PocDef quits_def = {"quits", "1.0", 0, returning_main, 4096, 20, 0, 0, __lmpoc_buffer_sizes, 0x4000, 0, nullptr};
const PocDef irq_def = {"irq", "1.0", OS_INT_PROC, irq_main, 4096, 20, 0, 0x2000, __lmpoc_buffer_sizes, 0x2000, 0,
                        nullptr};
const PocDef big_heap_def = {"big", "1.0", 0, probe_main, 4096, 20, 0, 0x80002000, __lmpoc_buffer_sizes, 0x8000, 0,
                             nullptr};
const PocRegistryEntry test_registry[] = {
    {"dize_relocation_anchor", 1000, &__dize_relocation_anchor__pocdef__},
    {"probe_main", 1064, &probe_def},
    {"other_main", 1128, &other_def},
    {"quits_main", 1192, &quits_def},
    {"irq_main", 1256, &irq_def},
    {"big_main", 1320, &big_heap_def},
};
const ModuleDef test_def = {"Testmod", test_registry, 6, &__dize_relocation_anchor__pocdef__};
int test_main(int argc, char** argv) { return dize_keepalive_main(argc, argv, &test_def); }

std::vector<uint8_t> config_block(const std::string& text) {
  std::vector<uint8_t> b(68 + 4096, 0);
  put32(b.data(), 0, 0x2BAD4ADA);
  put32(b.data(), 4, 4096);
  put32(b.data(), 8, static_cast<uint32_t>(text.size()));
  memcpy(b.data() + 68, text.data(), text.size());
  return b;
}

const std::string kBaseText =
    "OSE_LM_IDENTITY=Testmod\nOSE_LM_MAIN_NAME=DIZIVI:Testmod\nOSE_LM_MAIN_STACK_SIZE=4096\n"
    "OSE_LM_MAIN_PRIORITY=20\nBUILD=\"$Build: test 7 $\"\nRELNO=$ReleaseVersion: V3_0R2 $\nLMDEF_NAME=Testmod\n"
    "LMPOC_dize_relocation_anchor=1000 DIZE 0.1 0\nLMPOC_probe_main=1064 probe 1.0 4096\n"
    "LMPOC_other_main=1128 other 1.0 0\nLMPOC_quits_main=1192 quits 1.0 0\n";
const std::string kLmdef =
    "LMDEF=\"Testmod 'A module for tests' 1.0 LMPOC_probe_main LMPOC_dize_relocation_anchor LMPOC_other_main "
    "LMPOC_quits_main LMPOC_missing\"\nOSE_LM_STACK_SIZES=2048,4096,8192\n";

struct Module : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::PlatformProcess plat{k, peers::boards::talvern()};
  std::vector<Started> started;
  PROCESS ka = 0, mgmt = 0;

  int irq_blocks = -1;

  Module() {
    g_started = &started;
    g_irq_blocks = &irq_blocks;
  }

  ModuleContext* ctx(const char* id = "Testmod") { return static_cast<ModuleContext*>(k.module_data(id)); }

  std::vector<u32> events(const char* id = "Testmod") {
    std::vector<u32> ids;
    // No event manager here: the module keeps its events in its early queue.
    for (const SavedEvent& e : ctx(id)->events.pending_events) ids.push_back(wire::get32(e.bytes.data(), 12));
    return ids;
  }
  bool raised(u32 id, const char* mod = "Testmod") {
    auto ids = events(mod);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  PROCESS load(const std::string& text, int (*main)(int, char**) = test_main) {
    auto blk = config_block(text);
    ka = k.load_module(blk.data(), static_cast<uint32_t>(blk.size()), main);
    k.run();
    return ka;
  }
  PROCESS load(const LoadModuleImage& img) {
    ka = k.load_module(img.block, img.size, img.main);
    k.run();
    return ka;
  }

  // Sends a request as the driver and returns the reply (or null).
  SIGNAL* ask(PROCESS to, SIGNAL* req, SIGSELECT reply) {
    send(&req, to);
    const SIGSELECT sel[] = {1, reply};
    return receive_w_tmo(1000, sel);
  }
  PROCESS name_mgmt(const char* name) {
    SIGNAL* s = alloc(32, 0x1800);
    wire::putstr(s, 16, 16, name);
    SIGNAL* r = ask(ka, s, 0x1801);
    if (!r) return 0;
    free_buf(&r);
    k.run();
    std::string cut(name, strnlen(name, 15));
    PROCESS pid = 0;
    hunt(cut.c_str(), 0, &pid, nullptr);
    return mgmt = pid;
  }
  struct Reply {
    u32 status = 99;
    PROCESS pid = 0;
    u32 ref = 0;
    std::string name;
  };
  Reply start_req(const char* cls, SIGSELECT no, u32 flags, u8 sub, u8 realm, const std::string& args = "",
                  bool wrapped = false, PROCESS to = 0) {
    SIGNAL* s = alloc(static_cast<OSBUFSIZE>(68 + args.size()), wrapped ? 0x1802 : no);
    put32(s, 12, no);
    wire::putstr(s, 16, 36, cls);
    put32(s, 52, flags);
    wire::put8(s, 56, sub);
    wire::put8(s, 57, realm);
    put32(s, 60, 0xABCD);
    put32(s, 64, static_cast<u32>(args.size()));
    memcpy(bytes(s) + 68, args.data(), args.size());
    SIGNAL* r = ask(to ? to : mgmt, s, no + 1);
    Reply rep;
    if (!r) return rep;
    rep.status = get32(r, 8);
    if (rep.status == 0) {
      rep.pid = get32(r, 16);
      rep.ref = get32(r, 20);
      rep.name = reinterpret_cast<const char*>(bytes(r) + 24);
    }
    free_buf(&r);
    k.run();
    return rep;
  }
  u32 wrapped(PROCESS app, SIGSELECT no, u32* word16 = nullptr) {
    SIGNAL* s = alloc(32, 0x1802);
    put32(s, 12, no);
    SIGNAL* r = ask(app, s, no + 1);
    if (!r) return 99;
    u32 st = get32(r, 8);
    if (word16) *word16 = get32(r, 16);
    free_buf(&r);
    k.run();
    return st;
  }
  std::string block_of(PROCESS pid) {
    for (const auto& p : k.processes())
      if (p.pid == pid) return p.block;
    return "";
  }
};

TEST_F(Module, GarnivoLoadsAndItsKeepAliveKeepsOneManagementProcess) {
  load(garnivo_image());
  ASSERT_TRUE(k.module_loaded("Garnivo"));
  PROCESS found = 0;
  ASSERT_TRUE(hunt("DIZIVI:Garnivo", 0, &found, nullptr));
  EXPECT_EQ(found, ka);
  EXPECT_EQ(get_pri(ka), 20);
  ASSERT_NE(name_mgmt("GarnivoMgmt-long-name"), 0u) << "the name is cut to 15 characters";
  EXPECT_EQ(k.name_of(mgmt), "GarnivoMgmt-lon");
  EXPECT_EQ(ctx("Garnivo")->pocmap.size(), 6u);
  EXPECT_TRUE(raised(0x2000A, "Garnivo"));  // started
  EXPECT_TRUE(raised(0x20018, "Garnivo"));  // build information
  // A further naming request is answered but keeps the running process.
  name_mgmt("second");
  EXPECT_EQ(mgmt, 0u);
  EXPECT_TRUE(k.alive(found));
  PROCESS first = 0;
  hunt("GarnivoMgmt-lon", 0, &first, nullptr);
  // It is re-created when it dies, under the same name.
  kill_proc(first);
  k.run();
  PROCESS again = 0;
  ASSERT_TRUE(hunt("GarnivoMgmt-lon", 0, &again, nullptr));
  EXPECT_NE(again, first);
  auto ids = events("Garnivo");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x2000Au), 2);
  EXPECT_EQ(ctx("Garnivo")->pocmap.size(), 6u);  // classes survive the restart
  // 0x1811 ends the module.
  SIGNAL* stop = alloc(16, 0x1811);
  send(&stop, ka);
  k.run();
  EXPECT_FALSE(k.module_loaded("Garnivo"));
  EXPECT_FALSE(k.alive(again));
}

TEST_F(Module, StartRequestsNameArgumentBlocksAndSuperviseInstances) {
  load(garnivo_image());
  name_mgmt("dize");
  Reply r = start_req("sock", 0x1806, 0, 0, 3);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.name, "sock.3");
  EXPECT_EQ(r.ref, 0xABCDu);
  EXPECT_EQ(k.name_of(r.pid), "sock.3");
  EXPECT_EQ(block_of(r.pid), "sock.blk:0.3");
  auto* a = reinterpret_cast<DizeArgs*>(get_envp(r.pid, "DIZE_ARGS"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->argc, 4);
  EXPECT_STREQ(a->argv[0], "sock.3");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->argv[1]), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->argv[3]), 3u);
  EXPECT_EQ(get_envp(get_bid(r.pid), "DIZE_REALM"), 3u);
  EXPECT_EQ(get_envp(r.pid, "DIZE_SUBSCRIBER"), 0u);
  EXPECT_EQ(get_envp(get_bid(r.pid), "DIZE_PID"), mgmt);
  // The same request again returns the running instance.
  EXPECT_EQ(start_req("sock", 0x1806, 0, 0, 3).pid, r.pid);
  // Death restarts it with a new id, in a new block, with the restart argument.
  kill_proc(r.pid);
  k.run();
  PROCESS again = 0;
  ASSERT_TRUE(hunt("sock.3", 0, &again, nullptr));
  EXPECT_NE(again, r.pid);
  a = reinterpret_cast<DizeArgs*>(get_envp(again, "DIZE_ARGS"));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->argv[1]), 1u);
  // Heap status, kill and version through the application process.
  u32 bid = 0;
  EXPECT_EQ(wrapped(again, 0x1882, &bid), 0u);
  EXPECT_EQ(bid, get_bid(again));
  EXPECT_NE(get_envp(bid, "H"), 0u);
  u32 version = 0;
  SIGNAL* v = alloc(16, 0x1802);
  put32(v, 12, 0x1884);
  SIGNAL* vr = ask(again, v, 0x1885);
  ASSERT_NE(vr, nullptr);
  version = get32(vr, 8);
  free_buf(&vr);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(wrapped(again, 0x1880), 0u);
  k.run();
  EXPECT_FALSE(k.alive(again));
  EXPECT_FALSE(hunt("sock.3", 0, nullptr, nullptr)) << "a killed instance is not restarted";
  // Sent straight to the management process, kill names no instance, and
  // heap status tells of the module heap in the management process's block.
  EXPECT_EQ(wrapped(mgmt, 0x1880), 1u);
  EXPECT_EQ(wrapped(mgmt, 0x1882, &bid), 0u);
  EXPECT_EQ(bid, k.module_block("Garnivo"));
  // Requests too short for their replies' fields are answered in full.
  for (SIGSELECT no : {0x1880u, 0x1882u, 0x1884u, 0x1806u}) {
    SIGNAL* shortreq = alloc(4, no);
    SIGNAL* rep = ask(mgmt, shortreq, no + 1);
    ASSERT_NE(rep, nullptr) << no;
    EXPECT_GE(sigsize(&rep), no == 0x1882u ? 20u : 12u) << no;
    EXPECT_EQ(get32(rep, 8), no == 0x1884u ? 2u : no == 0x1882u ? 0u : 1u) << no;
    free_buf(&rep);
  }
}

TEST_F(Module, ForgottenFatalAndUnknownClasses) {
  load(kBaseText + kLmdef);
  name_mgmt("dize");
  // 0x1804: not restarted.
  Reply once = start_req("probe", 0x1804, 0, 1, 2, std::string("lag7\0x\0", 7));
  ASSERT_EQ(once.status, 0u);
  EXPECT_EQ(once.name, "lag.lag7");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argc, 6);
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"lag7", "x"}));
  EXPECT_EQ(started[0].subscriber, 1u);
  kill_proc(once.pid);
  k.run();
  EXPECT_FALSE(hunt("lag.lag7", 0, nullptr, nullptr));
  EXPECT_TRUE(ctx()->pocmap.at("probe")->instances.empty());
  // Flag 0x08 creates without starting; 0x40 forces a second instance.
  Reply created = start_req("probe", 0x1806, 0x08, 4, 4);
  ASSERT_EQ(created.status, 0u);
  EXPECT_NE(k.status(created.pid) & OS_STOPPED, 0u);
  Reply forced = start_req("probe", 0x1806, 0x40 | 0x20, 4, 4);
  ASSERT_EQ(forced.status, 0u);
  EXPECT_NE(forced.pid, created.pid);
  EXPECT_EQ(ctx()->pocmap.at("probe")->instances.at(SRContext{4, 4})->pid, forced.pid);
  EXPECT_EQ(started.back().restart, 1u);  // flag 0x20
  // Unknown classes and malformed requests fail with status 1.
  EXPECT_EQ(start_req("missing", 0x1806, 0, 0, 0).status, 1u);
  EXPECT_TRUE(raised(0x20009));
  SIGNAL* bad = alloc(68, 0x1806);
  memset(bytes(bad) + 16, 'x', 36);  // no NUL in the class name
  SIGNAL* r = ask(mgmt, bad, 0x1807);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(get32(r, 8), 1u);
  free_buf(&r);
  bad = alloc(72, 0x1806);
  wire::putstr(bad, 16, 36, "probe");
  put32(bad, 64, 1000);  // more arguments than the signal holds
  r = ask(mgmt, bad, 0x1807);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(get32(r, 8), 1u);
  free_buf(&r);
  // A wrapped start through an application process reaches the management process.
  EXPECT_EQ(start_req("other", 0x1806, 0, 9, 9, "", true, forced.pid).status, 0u);
  EXPECT_TRUE(raised(0x20002));  // nine buffer sizes, truncated to eight
  // An entry that returns leaves its process stopped.
  Reply quits = start_req("quits", 0x1806, 0, 0, 1);
  k.run();
  EXPECT_TRUE(k.alive(quits.pid));
  EXPECT_NE(k.status(quits.pid) & OS_STOPPED, 0u);
  // A fatal instance's death takes the module down.
  Reply fatal = start_req("probe", 0x1806, 0x100, 7, 7);
  ASSERT_EQ(fatal.status, 0u);
  kill_proc(fatal.pid);
  k.run();
  EXPECT_FALSE(k.module_loaded("Testmod"));
  for (const auto& p : k.processes()) EXPECT_NE(p.module, "Testmod") << p.name;
}

// The module's dispatcher goes with the module: its handle is refused then.
TEST_F(Module, TheDispatcherHandleIsRefusedOnceItsModuleEnded) {
  load(kBaseText + kLmdef);
  name_mgmt("dize");
  u32 handle = ctx()->dispatcher;
  ASSERT_NE(handle, 0u);
  static const dispatch_map_s rows[] = {{0x7001, nullptr}};
  kill_proc(ka);
  k.run();
  ASSERT_FALSE(k.module_loaded("Testmod"));
  u32 reg = 0;
  EXPECT_EQ(dispatch_Register(handle, rows, 1, &reg, 0), u32{DISPATCH_BAD_HANDLE});
}

// The module goes down also while the reserve pool refuses the stop request.
TEST_F(Module, AFatalInstancesDeathEndsTheModuleWithoutABufferForTheRequest) {
  peers::ReservePool pool(k);
  load(kBaseText + kLmdef);
  name_mgmt("dize");
  Reply fatal = start_req("probe", 0x1806, 0x100, 7, 7);
  ASSERT_EQ(fatal.status, 0u);
  pool.refuse(true);
  kill_proc(fatal.pid);
  k.run();
  pool.refuse(false);
  EXPECT_GE(pool.refused(), 1u);
  EXPECT_FALSE(k.module_loaded("Testmod"));
  for (const auto& p : k.processes()) EXPECT_NE(p.module, "Testmod") << p.name;
}

TEST_F(Module, ANewManagementProcessTakesOverEveryInstance) {
  peers::NameServer::start(k);
  load(kBaseText + kLmdef);
  PROCESS first = name_mgmt("dize");
  PROCESS restarting = start_req("probe", 0x1806, 0, 1, 1).pid;
  PROCESS died = start_req("other", 0x1806, 0, 2, 2).pid;
  PROCESS forgotten = start_req("probe", 0x1804, 0, 3, 3).pid;
  PROCESS fatal = start_req("probe", 0x1806, 0x100, 7, 7).pid;
  ASSERT_TRUE(restarting && died && forgotten && fatal);
  // The management process dies in the middle, and two instances with it.
  kill_proc(first);
  kill_proc(died);
  kill_proc(forgotten);
  k.run();
  ASSERT_TRUE(hunt("dize", 0, &mgmt, nullptr));
  ASSERT_NE(mgmt, first);
  // It goes on with the name-service client of the first, which lives on the
  // management processes' memory client.
  EZNS* ns = ezns_Client(ctx()->ezns);
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(wire::getptr(reinterpret_cast<uint8_t*>(ns) - 4, 0), static_cast<void*>(&ctx()->mem.dize_mi));
  // What died meanwhile is restarted or forgotten as before, never answered with its old id.
  PROCESS back = ctx()->pocmap.at("other")->instances.at(SRContext{2, 2})->pid;
  EXPECT_NE(back, died);
  EXPECT_TRUE(k.alive(back));
  EXPECT_EQ(start_req("other", 0x1806, 0, 2, 2).pid, back);
  Reply fresh = start_req("probe", 0x1806, 0, 3, 3);
  EXPECT_NE(fresh.pid, forgotten);
  EXPECT_TRUE(k.alive(fresh.pid));
  // The instances name the new process and reach it through their 0x1802.
  EXPECT_EQ(get_envp(get_bid(restarting), "DIZE_PID"), mgmt);
  u32 bid = 0;
  EXPECT_EQ(wrapped(restarting, 0x1882, &bid), 0u) << "heap status still answers";
  EXPECT_EQ(bid, get_bid(restarting));
  // Their deaths are seen: a restart, and the fatal one ends the module.
  kill_proc(restarting);
  k.run();
  PROCESS again = ctx()->pocmap.at("probe")->instances.at(SRContext{1, 1})->pid;
  EXPECT_NE(again, restarting);
  EXPECT_TRUE(k.alive(again));
  // The module's name-service client follows the name server from the new process.
  PROCESS old_server = 0;
  ASSERT_TRUE(hunt("ose_ns", 0, &old_server, nullptr));
  EXPECT_EQ(ns->server, old_server);
  kill_proc(old_server);
  PROCESS new_server = peers::NameServer::start(k);
  k.run();
  EXPECT_EQ(ns->server, new_server);
  kill_proc(fatal);
  k.run();
  EXPECT_FALSE(k.module_loaded("Testmod"));
}

// A start request already waits when the new management process meets an
// instance that died while none watched it: the answer names the instance
// started again, never the dead one's id.
TEST_F(Module, AStartQueuedBeforeTheTakeOverIsNotAnsweredWithADeadId) {
  load(kBaseText + kLmdef);
  PROCESS first = name_mgmt("dize");
  PROCESS died = start_req("probe", 0x1806, 0, 1, 1).pid;
  ASSERT_NE(died, 0u);
  PROCESS answered = 0;
  k.spawn("asker", [&] {
    kill_proc(first);
    kill_proc(died);
    set_pri(get_pri(current_process()));  // the keep-alive process creates the next one, which waits behind this
    PROCESS next = 0;
    ASSERT_TRUE(hunt("dize", 0, &next, nullptr));
    ASSERT_NE(next, first);
    SIGNAL* s = alloc(68, 0x1806);
    memset(bytes(s) + 4, 0, 64);
    wire::putstr(s, 16, 36, "probe");
    wire::put8(s, 56, 1);
    wire::put8(s, 57, 1);
    send(&s, next);
    static const SIGSELECT reply[] = {1, 0x1807};
    SIGNAL* r = receive(reply);
    if (get32(r, 8) == 0) answered = get32(r, 16);
    free_buf(&r);
  }, 20);
  k.run();
  ASSERT_NE(answered, 0u);
  EXPECT_NE(answered, died);
  EXPECT_TRUE(k.alive(answered));
  EXPECT_EQ(ctx()->pocmap.at("probe")->instances.at(SRContext{1, 1})->pid, answered);
}

TEST_F(Module, RequestsAndNoticesThatNameTheWrongThingChangeNothing) {
  load(kBaseText + kLmdef);
  PROCESS first_mgmt = name_mgmt("dize");
  // A start request whose last string runs off its end starts nothing.
  EXPECT_EQ(start_req("probe", 0x1806, 0, 5, 5, std::string("lag7\0open", 9)).status, 1u);
  EXPECT_TRUE(started.empty());
  // Death notices count only from the instance that died, naming that instance.
  PROCESS live = start_req("probe", 0x1806, 0, 1, 1).pid;
  PROCESS other = start_req("other", 0x1806, 0, 2, 2).pid;
  DIZE_Process* inst = ctx()->dizeProcessList.at(live);
  struct Forged {
    const char* what;
    PROCESS from;
    const void* object;
    OSBUFSIZE size;
  };
  for (const Forged& f : {Forged{"sent by someone else", current_process(), inst, 20},
                          Forged{"from the instance, naming another", live, ctx()->dizeProcessList.at(other), 20},
                          Forged{"cut short after the real object", live, inst, 16}}) {
    SIGNAL* fake = alloc(20, 0xFC);
    wire::putptr(fake, 16, f.object);
    set_sigsize(&fake, f.size);
    send_w_s(&fake, f.from, mgmt);
    k.run();
    EXPECT_TRUE(k.alive(live)) << f.what;
    EXPECT_TRUE(k.alive(other)) << f.what;
  }
  EXPECT_EQ(ctx()->dizeProcessList.at(live), inst);
  // The keep-alive process re-creates the management process only when that one dies.
  SIGNAL* fake = alloc(20, 0xFC);
  send(&fake, ka);
  k.run();
  EXPECT_TRUE(k.alive(first_mgmt));
  auto ids = events();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x2000Au), 1) << "no second management process";
  // An older instance that a forced start replaced takes only its own entry when it ends.
  PROCESS older = start_req("probe", 0x1804, 0, 4, 4).pid;
  PROCESS newer = start_req("probe", 0x1804, 0x40, 4, 4).pid;
  ASSERT_NE(older, newer);
  kill_proc(older);
  k.run();
  EXPECT_EQ(ctx()->watches.count({older, 0xFCu}), 0u);
  EXPECT_EQ(start_req("probe", 0x1804, 0, 4, 4).pid, newer);
}

TEST_F(Module, NamesOfAnyLengthAndAnInterruptClassPool) {
  load(kBaseText + "LMPOC_irq_main=1256 irq 1.0 0\nLMDEF=\"Testmod 'd' 1.0 LMPOC_probe_main LMPOC_irq_main\"\n" +
       "OSE_LM_STACK_SIZES=2048,4096,8192\n");
  name_mgmt("dize");
  // The argument block holds the whole name; the reply has room for 43 characters.
  std::string group(200, 'g');
  Reply r = start_req("probe", 0x1806, 0, 1, 1, group + '\0');
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(k.name_of(r.pid), "lag." + group);
  EXPECT_EQ(r.name, ("lag." + group).substr(0, 43));
  auto* a = reinterpret_cast<DizeArgs*>(get_envp(r.pid, "DIZE_ARGS"));
  EXPECT_EQ(std::string(a->argv[0]), "lag." + group);
  EXPECT_EQ(std::string(a->argv[4]), group);
  // An interrupt class's pool holds its heap's share as well: 8 KB of pool and
  // 8 KB of heap take two 4000-byte blocks.
  Reply irq = start_req("irq", 0x1804, 0, 0, 1);
  ASSERT_EQ(irq.status, 0u);
  EXPECT_EQ(irq_blocks, 2);
  EXPECT_TRUE(k.alive(irq.pid));
}

TEST_F(Module, HeapsScaleByClassAndBufferSizesGrowByTheirHeader) {
  load(kBaseText + "LMPOC_evt_main=1064 evtMgr 1.0 0\nLMPOC_osm_main=1064 OSM 1.0 0\n" +
       "LMPOC_log_main=1064 sysLogger 1.0 0\nLMPOC_big_main=1320 big 1.0 0\n" +
       "LMDEF=\"Testmod 'd' 1.0 LMPOC_evt_main LMPOC_osm_main LMPOC_log_main LMPOC_big_main\"\n" +
       "OSE_LM_STACK_SIZES=2048\n");
  name_mgmt("dize");
  struct Case {
    const char* cls;
    u32 heap;
  };
  // evtMgr gets 1/16 on any platform, OSM 1/4 only on platform type 3; the
  // top bit of a record's heap is not part of the size.
  for (Case c : {Case{"evtMgr", 256}, {"OSM", 4096}, {"sysLogger", 4096}, {"big", 0x2000}}) {
    ASSERT_EQ(ctx()->pocmap.count(c.cls), 1u) << c.cls;
    EXPECT_EQ(ctx()->pocmap.at(c.cls)->heap_size, c.heap) << c.cls;
  }
  EXPECT_EQ(ctx()->dize_disable_format_pacing, 1);
  // Each buffer size of a class's pool leaves room for the buffer's own header.
  u32 out[9] = {};
  const u32 two[] = {16, 1024, 0};
  make_size_list(two, out);
  EXPECT_EQ(std::vector<u32>(out, out + 3), (std::vector<u32>{2, 24, 1032}));
  make_size_list(nullptr, out);
  EXPECT_EQ(out[0], 0u);
}

TEST_F(Module, StandaloneModeStartsEveryClass) {
  std::string text = kBaseText + kLmdef + "DIZE_STANDALONE=1\n";
  load(text);
  PROCESS mgmt_pid = 0;
  ASSERT_TRUE(hunt("dize", 0, &mgmt_pid, nullptr));
  // Classes in name order, subscriber 255, realm 0, restarted on death.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].name, "other:255.0");
  EXPECT_EQ(started[1].name, "lag.???");
  EXPECT_EQ(started[1].subscriber, 255u);
  EXPECT_TRUE(hunt("quits:255.0", 0, nullptr, nullptr));
  // A new management process keeps the running instances.
  PROCESS other = 0;
  hunt("other:255.0", 0, &other, nullptr);
  kill_proc(mgmt_pid);
  k.run();
  PROCESS again = 0;
  ASSERT_TRUE(hunt("dize", 0, &again, nullptr));
  EXPECT_NE(again, mgmt_pid);
  EXPECT_TRUE(k.alive(other));
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(Module, ConfigurationFailuresRaiseTheirEventsAndDefineNoClass) {
  struct Case {
    const char* what;
    std::string text;
    u32 event;
    size_t classes;
  };
  const Case cases[] = {
      {"no LMDEF", kBaseText + "OSE_LM_STACK_SIZES=1\n", 0x20007, 0},
      {"malformed LMDEF", kBaseText + "LMDEF=\"Testmod 'no closing quote 1.0 LMPOC_probe_main\"\n", 0x20004, 0},
      {"missing class line", kBaseText + kLmdef, 0x20005, 3},
      {"no stack sizes", kBaseText + "LMDEF=\"T 'd' 1.0 LMPOC_probe_main\"\n", 0x20006, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel kernel{KernelConfig{.echo_errors = false}};
    peers::MemoryServer memory{kernel};
    peers::PlatformProcess platform{kernel, peers::boards::talvern()};
    auto blk = config_block(c.text + "DIZE_STANDALONE=1\n");
    ASSERT_NE(kernel.load_module(blk.data(), static_cast<uint32_t>(blk.size()), test_main), 0u);
    kernel.run();
    auto* m = static_cast<ModuleContext*>(kernel.module_data("Testmod"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pocmap.size(), c.classes);
    bool seen = false;
    for (const SavedEvent& e : m->events.pending_events) seen |= wire::get32(e.bytes.data(), 12) == c.event;
    EXPECT_TRUE(seen);
  }
}

TEST_F(Module, StackTableAndClassRecordsOfTheBlock) {
  load(kBaseText + kLmdef + "OSE_LM_STACK_SIZES=1,2,3,4,5,6,7,8,9,10\n");
  name_mgmt("dize");
  EXPECT_EQ(ctx()->stacksize_tab[0], 8u);
  EXPECT_EQ(ctx()->stacksize_tab[8], 8u);
  EXPECT_EQ(ctx()->lmoffset, 0);
  ASSERT_EQ(ctx()->pocmap.count("probe"), 1u);
  POC* probe = ctx()->pocmap.at("probe");
  EXPECT_EQ(probe->heap_size, 4096u);
  EXPECT_EQ(probe->record, &probe_def);
  EXPECT_EQ(probe->cached_region, 1);
}

TEST(Names, FormatsExpand) {
  struct Case {
    const char* format;
    u8 sub, realm;
    int instance;
    std::vector<const char*> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%p:%s.%r", 255, 0, 0, {}, "eth:255.0"},
      {"lag.%1", 0, 0, 0, {"lag7", "x"}, "lag.lag7"},
      {"lag.%1", 0, 0, 0, {}, "lag.???"},
      {"vlan.%r", 0, 12, 0, {}, "vlan.12"},
      {"ethMgmt.%u", 0, 0, 0, {}, "ethMgmt.1"},
      {"eth.%u/%i/%l", 0, 0, 2, {}, "eth.3/2/2"},
      {"a%%b%", 0, 0, 0, {}, "a%b"},
      {"%q%9", 0, 0, 0, {"1"}, "q???"},
  };
  for (const Case& c : cases) {
    char out[64];
    am_vmake_procname(out, sizeof out, c.format, "eth", c.sub, c.realm, c.instance, static_cast<int>(c.args.size()),
                      c.args.data());
    EXPECT_STREQ(out, c.expected) << c.format;
  }
  char small[6];
  am_make_procname(small, sizeof small, "%p.%p", "abcd", 0, 0, 0);
  EXPECT_STREQ(small, "abcd.");
}

TEST(Config, StripRcsAndStrsep) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"$ReleaseVersion: V3_0R2 $", "V3_0R2"},
      {"\"$Build: nightly 42 $\"", "nightly 42"},
      {"plain", "plain"},
      {"$Build: no-end", "$Build: no-end"},
      {"$Build: \"", "$Build: \""},
  };
  for (const Case& c : cases) {
    std::string copy = c.in;
    EXPECT_STREQ(strip_rcs(copy.data()), c.out) << c.in;
  }
  EXPECT_STREQ(strip_rcs(nullptr), "[N/A]");
  char text[] = "a  b\"c";
  char* p = text;
  std::vector<std::string> toks;
  while (char* t = sys::strsep(&p, " \"")) toks.push_back(t);
  EXPECT_EQ(toks, (std::vector<std::string>{"a", "", "b", "c"}));
  char digits[] = "1234x";
  char* d = digits;
  EXPECT_EQ(getlong(&d), 1234u);
  EXPECT_EQ(*d, 'x');
}

TEST_F(Module, AllThreeModulesBoot) {
  for (const LoadModuleImage* img : {&garnivo_image(), &ombrel_image(), &hestrung_image()}) {
    SCOPED_TRACE(img->identity);
    load(*img);
    std::string mgmt_name = std::string(img->identity).substr(0, 4) + "Mgmt";
    ASSERT_NE(name_mgmt(mgmt_name.c_str()), 0u);
    EXPECT_TRUE(k.module_loaded(img->identity));
    EXPECT_TRUE(ctx(img->identity)->def == nullptr || ctx(img->identity)->lmoffset == 0);
  }
  EXPECT_EQ(ctx("Ombrel")->pocmap.size(), 1u);
  EXPECT_EQ(ctx("Hestrung")->pocmap.count("hestrung"), 1u);
  EXPECT_EQ(ctx("Ombrel")->pocmap.at("ombrel")->heap_size, 3145728u);
}

}  // namespace

namespace {

TEST(Nalloc, TheReservePoolDecidesWhereThereIsOne) {
  Kernel k;
  ModuleContext ctx;
  set_module_data(&ctx);
  SIGNAL* plain = nalloc(24, 0x181C);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(sig_no(plain), 0x181Cu);
  EXPECT_EQ(sigsize(&plain), 24u);
  EXPECT_EQ(ctx.zorl_pool_info_bios_handle, 0u);
  free_buf(&plain);
  {
    peers::ReservePool pool(k);
    SIGNAL* s = nalloc(40, 0x505);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sig_no(s), 0x505u);
    EXPECT_EQ(pool.calls(), 1u);
    EXPECT_EQ(pool.last().size, 40u);
    EXPECT_EQ(pool.last().pid, current_process());
    EXPECT_NE(ctx.zorl_pool_info_bios_handle, 0u);
    free_buf(&s);
    pool.refuse(true);
    EXPECT_EQ(nalloc(40, 0x505), nullptr);
    EXPECT_EQ(pool.refused(), 1u);
  }
  set_module_data(nullptr);
}

}  // namespace
