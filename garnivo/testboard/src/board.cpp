// The test board: the platform's peers, the simulated hardware, Garnivo and
// the test layer module, booted on the virtual clock.
#include "testboard/board.h"

#include <cstring>

#include "garnivo/module.h"
#include "ethLag_vext.h"
#include "ifStack_vext.h"
#include "ifTable_vext.h"
#include "peers/name_server.h"
#include "sock_tcp_vext.h"
#include "tboard/module.h"
#include "vrrp_vext.h"


namespace tboard {

namespace {


// Ends a module with its processes.
constexpr ose::SIGSELECT kEndModule = 0x1811;

ose::PROCESS boot(ose::Kernel& k, peers::AppManager& am, const LoadModuleImage& img, const char* mgmtName,
                  std::vector<ose::PROCESS>& modules) {
  ose::PROCESS ka = k.load_module(img.block, img.size, img.main);
  k.run();
  if (!ka) return 0;
  modules.push_back(ka);
  return am.start_mgmt(ka, mgmtName);
}

bool test_class(const std::string& cls) {
  for (const char* const* c = kTestClasses; *c; ++c)
    if (cls == *c) return true;
  return false;
}

}  // namespace

peers::BoardRecord Board::record(uint32_t type) {
  return type == 5 ? peers::boards::mirrox() : type == 3 ? peers::boards::simulated() : peers::boards::talvern();
}

Board::Board(uint32_t boardType) : Board(record(boardType)) {}

Board::Board(const peers::BoardRecord& board, ose::Clock clock)
    : k(ose::KernelConfig{.clock = clock, .echo_errors = false}),
      plat(k, board),
      nameServer(peers::NameServer::start(k)),
      hal(k, board) {
  // The broker routes the layers' table rows by their keys.
  for (const em_DocumentMeta* d : {&ifTable_vext_document, &ifStack_vext_document, &ethLag_vext_document})
    for (uint32_t i = 0; i < d->tableCount; ++i) broker.set_key_count(d->tables[i].name, d->tables[i].props->keyCount);
  // VRRP's tables and the socket layers' TCP and UDP tables: no module serves
  // their documents, so the broker learns them here.
  for (const em_DocumentMeta* d : {&vrrp_vext_document, &sock_tcp_vext_document})
    for (uint32_t i = 0; i < d->tableCount; ++i) {
      const em_TableMeta& t = d->tables[i];
      broker.set_key_count(t.name, t.props->keyCount);
      broker.set_operations(t.name, t.props->flags & 0x3E);
      broker.set_scope(t.name, static_cast<uint8_t>(t.props->flags >> 6));
    }
  broker.set_key_count("eventFilterConfig", 0);
  for (const char* t : {"ethMgmtConfig", "ethMgmtOper"}) broker.set_key_count(t, 0);
  k.run();
  garnivoMgmt = boot(k, am, garnivo_image(), "GarnivoMgmt", modules_);
  testMgmt = boot(k, am, tboard_image(), "TBoardMgmt", modules_);
  // The management agents reach the broker and register their tables first.
  k.run_for(1000);
  // The default event filters stand made, as the system's application manager
  // makes them: the modules' events go to the event manager.
  broker.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {1}}});
  k.run();
}

Board::~Board() {
  // The modules end first, so that their layers' tables leave while the broker lives.
  for (ose::PROCESS ka : modules_) {
    ose::SIGNAL* end = ose::alloc(16, kEndModule);
    ose::send(&end, ka);
  }
  k.run();
}

ose::PROCESS Board::start(const std::string& cls, uint8_t realm, const std::vector<std::string>& args) {
  ose::PROCESS mgmt = test_class(cls) ? testMgmt : garnivoMgmt;
  am.start(mgmt, peers::StartRequest{cls, true, 0, 0, realm, 0, args});
  auto r = am.wait_for(peers::am::kStartRestartReply);
  k.run();
  return r && r->u32(peers::am::kStatus) == 0 ? r->u32(peers::am::kPid) : 0;
}

ose::PROCESS Board::pid_of(const char* name) const {
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

}  // namespace tboard
