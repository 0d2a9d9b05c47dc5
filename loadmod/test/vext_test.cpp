// The module's schema documents as the parser service sees them, and the
// client library in a process of the module.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "loadmod/dize.h"
#include "loadmod/vext.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/event_manager.h"
#include "peers/log_manager.h"
#include "peers/memory_server.h"
#include "peers/name_server.h"
#include "peers/platform_process.h"
#include "peers/smf_broker.h"
#include "peers/vext_parser.h"
#include "vexttest/module.h"

using namespace ose;

namespace {

constexpr char kServer[] = "VexttestMgmt";

std::string file_text(const std::string& name) {
  std::ifstream in(std::string(VEXT_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Docs : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::PlatformProcess plat{k, peers::boards::talvern()};
  peers::AppManager am{k};
  peers::SmfBroker broker{k};
  std::optional<peers::LogManager> logmgr;
  std::optional<peers::EventManager> evm;
  std::optional<peers::VextParser> parser;
  PROCESS mgmt = 0;

  void boot(bool managers = true) {
    peers::NameServer::start(k);
    const LoadModuleImage& img = vexttest_image();
    PROCESS ka = k.load_module(img.block, img.size, img.main);
    ASSERT_NE(ka, 0u);
    mgmt = am.start_mgmt(ka, kServer);
    ASSERT_NE(mgmt, 0u);
    k.run_for(3000);
    // The filter tables are replayed; the owner's switch row says the default filters exist.
    broker.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {1}}});
    k.run();
    logmgr.emplace(k);
    if (!managers) return;
    evm.emplace(k);
    parser.emplace(k);
    k.run_for(3000);
  }
  size_t announcements() {
    size_t n = 0;
    for (const peers::Reply& r : evm->events()) n += r.u32(peers::evtmgr::kId) == 0x20011;
    return n;
  }
  // Runs body in a process of the module until it returns.
  void in_module(std::function<void()> body) {
    bool done = false;
    PROCESS p = k.spawn("reader", [&] {
      body();
      done = true;
      static const SIGSELECT none[] = {1, 0x7FFF};
      receive(none);
    }, 16, k.module_block("Vexttest"));
    ASSERT_TRUE(k.run_until([&] { return done; }, 60000));
    kill_proc(p);
    k.run();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, size] : parser->list(mgmt).documents) out.push_back(name);
    return out;
  }
};

std::vector<std::string> expected_order() {
  std::vector<std::string> v = {"base.vext", "types.vext", "app.vext", "ipRoute.vext", "ip.vext", "big.vext",
                                "averyveryverylongdocumentna"};
  for (int i = 10; i <= 32; ++i) v.push_back("doc" + std::to_string(i) + ".vext");
  return v;
}

TEST_F(Docs, AnnouncedOnceTheEventManagerAndTheParserAreKnown) {
  boot(false);
  evm.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(announcements(), 0u);
  parser.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(announcements(), 1u);
  const peers::Reply* ev = nullptr;
  for (const peers::Reply& r : evm->events())
    if (r.u32(peers::evtmgr::kId) == 0x20011) ev = &r;
  ASSERT_NE(ev, nullptr);
  // A parser that goes and comes back hears of the documents again; the list
  // stays as it was.
  parser.reset();
  k.run_for(1000);
  parser.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(announcements(), 2u);
  EXPECT_EQ(names(), expected_order());
}

TEST_F(Docs, ListInDependencyOrderAndInChunks) {
  boot();
  peers::VextListing l = parser->list(mgmt);
  std::vector<std::string> got;
  for (auto& [name, size] : l.documents) got.push_back(name);
  // Imports first (only a document's first import counts), duplicates once,
  // an import of no listed document or without its closing quote ignored.
  EXPECT_EQ(got, expected_order());
  EXPECT_EQ(l.documents[5].second, file_text("big.vext").size());
  // The pool's 512-byte class: (512 - 160) / 32 entries a chunk.
  ASSERT_EQ(l.chunks.size(), 3u);
  std::vector<uint32_t> entries, more;
  for (const peers::Reply& c : l.chunks) {
    EXPECT_EQ(c.bytes.size(), 512u);
    entries.push_back(c.u32(peers::vextp::kEntries));
    more.push_back(c.u32(peers::vextp::kMore));
  }
  EXPECT_EQ(entries, (std::vector<uint32_t>{11, 11, 8}));
  EXPECT_EQ(more, (std::vector<uint32_t>{1, 1, 0}));
  for (const peers::Reply& c : l.chunks) {
    EXPECT_EQ(c.u32(peers::vextp::kStatus), 0u);
    EXPECT_EQ(c.str(peers::vextp::kArgv, 65), "vexttest -card 3");
    EXPECT_EQ(c.str(peers::vextp::kModule, 32), kServer);
  }
}

TEST_F(Docs, ReadsInChunks) {
  boot();
  const std::string big = file_text("big.vext");
  ASSERT_GT(big.size(), 1000u);
  EXPECT_EQ(parser->document(mgmt, "big.vext"), big);
  EXPECT_EQ(parser->document(mgmt, "base.vext", 10), file_text("base.vext"));
  peers::Reply o = parser->open(mgmt, "big.vext");
  ASSERT_EQ(o.u32(peers::vextp::kStatus), 0u);
  uint32_t fd = o.u32(peers::vextp::kDescriptor);
  struct Case {
    uint32_t seek, count;
    std::vector<uint32_t> sizes, more;
  };
  const uint32_t end = static_cast<uint32_t>(big.size());
  for (const Case& c : {Case{0, 0, {0}, {0}}, Case{0, 484, {484}, {0}}, Case{0, 485, {484, 1}, {1, 0}},
                        Case{end - 100, 1000, {100, 0, 0}, {1, 1, 0}}, Case{end + 50, 10, {0}, {0}}}) {
    SCOPED_TRACE(std::to_string(c.seek) + " " + std::to_string(c.count));
    EXPECT_EQ(parser->seek(mgmt, fd, c.seek).u32(peers::vextp::kStatus), 0u);
    peers::VextRead r = parser->read(mgmt, fd, c.count);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.sizes, c.sizes);
    EXPECT_EQ(r.more, c.more);
    EXPECT_EQ(r.text, big.substr(std::min(c.seek, end), std::min(c.count, end - std::min(c.seek, end))));
  }
  EXPECT_EQ(parser->close(mgmt, fd).u32(peers::vextp::kStatus), 0u);
}

TEST_F(Docs, DescriptorsAndNames) {
  boot();
  // The first document whose name begins with the text asked for.
  peers::Reply ip = parser->open(mgmt, "ip");
  ASSERT_EQ(ip.u32(peers::vextp::kStatus), 0u);
  uint32_t fd = ip.u32(peers::vextp::kDescriptor);
  EXPECT_NE(parser->read(mgmt, fd, 400).text.find("IpRoute"), std::string::npos);
  std::vector<uint32_t> fds = {fd};
  for (int i = 1; i < 16; ++i) {
    peers::Reply o = parser->open(mgmt, "base.vext");
    ASSERT_EQ(o.u32(peers::vextp::kStatus), 0u);
    fds.push_back(o.u32(peers::vextp::kDescriptor));
  }
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(fds[i], i);
  EXPECT_EQ(parser->open(mgmt, "base.vext").u32(peers::vextp::kStatus), 5u);
  EXPECT_EQ(parser->close(mgmt, 7).u32(peers::vextp::kStatus), 0u);
  // Descriptors out of range or not open.
  EXPECT_EQ(parser->close(mgmt, 7).u32(peers::vextp::kStatus), 7u);
  EXPECT_EQ(parser->seek(mgmt, 16, 0).u32(peers::vextp::kStatus), 7u);
  EXPECT_EQ(parser->read(mgmt, 7, 10).status, 7u);
  EXPECT_EQ(parser->open(mgmt, "nosuch.vext").u32(peers::vextp::kStatus), 4u);
  peers::Reply again = parser->open(mgmt, "types");
  EXPECT_EQ(again.u32(peers::vextp::kStatus), 0u);
  EXPECT_EQ(again.u32(peers::vextp::kDescriptor), 7u);
  for (uint32_t f : fds) parser->close(mgmt, f);
}

TEST_F(Docs, AnOpenNameEndsWithinItsField) {
  boot();
  const std::string longname = "averyveryverylongdocumentname_00.vext";
  // 32 characters end on the byte after the field: taken.
  peers::Reply ok = parser->open(mgmt, longname.substr(0, 32));
  EXPECT_EQ(ok.u32(peers::vextp::kStatus), 0u);
  parser->close(mgmt, ok.u32(peers::vextp::kDescriptor));
  // The name runs on past the field: refused, though a document has that name.
  EXPECT_EQ(parser->open(mgmt, longname).u32(peers::vextp::kStatus), 4u);
  EXPECT_EQ(parser->open(mgmt, longname.substr(0, 33)).u32(peers::vextp::kStatus), 4u);
  // A request that ends inside the name without a terminator.
  std::vector<uint8_t> shortreq(16 + 20, 'b');
  wire::put32(shortreq.data(), 0, peers::vextp::kOpen);
  parser->mailbox().send(mgmt, shortreq);
  auto r = parser->mailbox().wait_for(peers::vextp::kOpenReply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u32(peers::vextp::kStatus), 4u);
}

TEST_F(Docs, ClientLibrary) {
  boot();
  const std::string big = file_text("big.vext");
  in_module([&] {
    int fd = vext_open(kServer, "big.vext");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd2pid(fd, nullptr), mgmt);
    std::string buf(2000, '\0');
    EXPECT_EQ(vext_read(fd, buf.data(), 1000), 1000);
    EXPECT_EQ(buf.substr(0, 1000), big.substr(0, 1000));
    EXPECT_EQ(vext_seek(fd, static_cast<int>(big.size()) - 100), static_cast<int>(big.size()) - 100);
    EXPECT_EQ(vext_read(fd, buf.data(), 1000), 100);
    EXPECT_EQ(buf.substr(0, 100), big.substr(big.size() - 100));
    EXPECT_EQ(vext_read(fd, buf.data(), 0), 0);
    EXPECT_EQ(vext_seek(fd, -1), -1);
    EXPECT_EQ(vext_last_error(), 9u);
    EXPECT_EQ(vext_close(fd), 0);
    EXPECT_EQ(vext_read(fd, buf.data(), 10), -1);
    EXPECT_EQ(vext_last_error(), 7u);
    EXPECT_EQ(vext_close(fd), -1);
    EXPECT_EQ(vext_open(kServer, "nosuch.vext"), -1);
    EXPECT_EQ(vext_last_error(), 4u);
    EXPECT_EQ(vext_open(kServer, "averyveryverylongdocumentname_00.vext"), -1);
    EXPECT_EQ(vext_last_error(), 8u);
    EXPECT_EQ(vext_open("noSuchServer", "big.vext"), -1);
    EXPECT_EQ(vext_last_error(), 4u);
    int err = 0;
    EXPECT_EQ(fd2pid(16, &err), 0u);
    EXPECT_EQ(err, 7);
  });
  // A client that dies with all sixteen open frees them.
  in_module([&] {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(vext_open(kServer, "base.vext"), i);
    EXPECT_EQ(vext_open(kServer, "base.vext"), -1);
    EXPECT_EQ(vext_last_error(), 5u);
  });
  in_module([&] {
    int fd = vext_open(kServer, "app");
    EXPECT_EQ(fd, 0);
    std::string buf(400, '\0');
    int n = vext_read(fd, buf.data(), 400);
    EXPECT_EQ(buf.substr(0, n), file_text("app.vext"));
    EXPECT_EQ(vext_close(fd), 0);
  });
}

// A client dies with a long read queued; its descriptor's number goes to the
// next client, whose reads start at the document's start, and the dead
// client's read ends at once instead of going on with the new owner's.
TEST_F(Docs, ADeadClientsQueuedReadEndsAndLeavesTheNextOwnerAlone) {
  boot();
  auto request = [](SIGSELECT no) {
    SIGNAL* s = alloc(peers::vextp::kRequestSize, no);
    memset(bytes(s) + 4, 0, peers::vextp::kRequestSize - 4);
    return s;
  };
  auto open = [&] {
    SIGNAL* o = request(peers::vextp::kOpen);
    wire::putstr(o, peers::vextp::kName, 33, "big.vext");
    send(&o, mgmt);
    static const SIGSELECT reply[] = {1, peers::vextp::kOpenReply};
    SIGNAL* r = receive(reply);
    uint32_t fd = wire::get32(r, peers::vextp::kStatus) == 0 ? wire::get32(r, peers::vextp::kDescriptor) : 99;
    free_buf(&r);
    return fd;
  };
  auto read = [&](uint32_t fd, uint32_t count) {
    SIGNAL* s = request(peers::vextp::kRead);
    wire::put32(s, peers::vextp::kDescriptor, fd);
    wire::put32(s, peers::vextp::kWanted, count);
    send(&s, mgmt);
  };
  uint32_t fd_a = 99, fd_b = 98;
  std::string text_b;
  PROCESS b = k.spawn("next", [&] {
    static const SIGSELECT go[] = {1, 0x7001};
    SIGNAL* g = receive(go);
    free_buf(&g);
    fd_b = open();
    read(fd_b, 484);
    static const SIGSELECT chunk[] = {1, peers::vextp::kReadChunk};
    SIGNAL* c = receive(chunk);
    text_b.assign(reinterpret_cast<const char*>(bytes(c)) + peers::vextp::kText,
                  wire::get32(c, peers::vextp::kCopied));
    free_buf(&c);
    static const SIGSELECT never[] = {1, 0x7FFF};
    receive(never);  // keeps its descriptor
  }, 10);
  k.spawn("dying", [&] {
    fd_a = open();
    read(fd_a, 100000);  // about 200 chunks
    SIGNAL* g = alloc(4, 0x7001);
    send(&g, b);
  }, 10);  // ends here, its read still queued
  k.run_for(1000);
  ASSERT_EQ(fd_b, fd_a);
  EXPECT_EQ(text_b, file_text("big.vext").substr(0, 484));
  EXPECT_EQ(parser->close(mgmt, fd_b).u32(peers::vextp::kStatus), 7u) << "the parser is not its owner";
  kill_proc(b);
}

TEST_F(Docs, ANewManagementProcessWatchesClientsAndTheParser) {
  boot();
  auto parser_watches = [&](SIGSELECT notice) {
    auto* ctx = static_cast<ModuleContext*>(k.module_data("Vexttest"));
    return ctx->watches.count({parser->pid(), notice});
  };
  // A client holds a descriptor when the management process dies, and the
  // parser dies while no management process runs.
  PROCESS client = k.spawn("reader", [&] {
    EXPECT_EQ(vext_open(kServer, "base.vext"), 0);
    static const SIGSELECT none[] = {1, 0x7FFF};
    receive(none);
  }, 16, k.module_block("Vexttest"));
  k.run();
  kill_proc(mgmt);
  parser.reset();
  k.run();
  ASSERT_TRUE(hunt(kServer, 0, &mgmt, nullptr));
  parser.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(announcements(), 2u) << "the next parser hears of the documents again";
  // The client dies after the new one took over: its descriptor comes free.
  kill_proc(client);
  k.run();
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(parser->open(mgmt, "base.vext").u32(peers::vextp::kStatus), 0u);
  for (uint32_t i = 0; i < 16; ++i) parser->close(mgmt, i);
  EXPECT_EQ(parser_watches(vext::kClientDied), 0u) << "a close gives its watch up";
  // Another take-over with the parser alive: watched once, and its death seen.
  kill_proc(mgmt);
  k.run_for(3000);
  ASSERT_TRUE(hunt(kServer, 0, &mgmt, nullptr));
  EXPECT_EQ(parser_watches(vext::kParserDied), 1u);
  parser.reset();
  k.run_for(1000);
  parser.emplace(k);
  k.run_for(3000);
  EXPECT_EQ(announcements(), 3u);
}

}  // namespace
