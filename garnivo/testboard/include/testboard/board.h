// A booted board for tests of layers: the virtual clock with the platform's
// peers (memory server, application manager, the board's platform process of
// type 1, 3 or 5, reserve pool, name server, event and log managers,
// management broker, layer manager) and the board's simulated hardware and the
// LAG manager, then
// the Garnivo module with its real
// classes and the module "TBoard" of test layer types. Processes of either
// module start by class name; jobs of a test run inside test layers.
//
// The test layer types stand in for layer types without claiming them: a
// test layer of a type uses the type's real descriptor once the module
// registers one, and a stand-in with the type's name and neighbours until then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "layer/layer.h"
#include "ose/kernel.h"
#include "peers/app_manager.h"
#include "peers/eth_mgmt_link.h"
#include "peers/event_manager.h"
#include "peers/hal_agent.h"
#include "peers/lag_manager.h"
#include "peers/layer_mgr.h"
#include "peers/log_manager.h"
#include "peers/memory_server.h"
#include "peers/platform_process.h"
#include "peers/redundancy_service.h"
#include "peers/reserve_pool.h"
#include "peers/smf_broker.h"

namespace tboard {

// A layer of the test module: downlinks on demand where its type allows them,
// its interface and stack tables through the broker, jobs of the tests.
class BoardLayer : public Layer {
 public:
  BoardLayer(LayerDescr* d, uint16_t instance, uint8_t vSwitch, uint8_t vRouter);
  ~BoardLayer() override;
  LayerIf* l_newIf(LayerIfId id) override;
  // A layer with a link (a port's stand-in) is up without downlinks.
  LayerState l_selfTest() override;
  int l_rxSig(ose::SIGNAL* sig) override;
  // Records what the hardware hands up before the layer takes it.
  int l_rxPdu(PduSig* p) override;
  void l_initHal() override {
    ++halInits;
    Layer::l_initHal();
  }
  bool link = false;
  uint32_t halInits = 0;
  // What the hardware handed up: the port it arrived at and the frame.
  struct HandedUp {
    uint32_t port;
    std::vector<uint8_t> frame;
    uint32_t flags = 0;  // the packet's flag word
  };
  std::vector<HandedUp> handedUp;
  // Signals no part of the layer took (a removal request of a lower layer, say).
  struct Received {
    ose::SIGSELECT no;
    std::vector<uint8_t> bytes;
  };
  std::vector<Received> received;
};

using Job = std::function<void(BoardLayer&)>;

// A job signal for a process of the board's test classes, which knows the
// job's type: sent, run there, answered; false when it does not answer.
bool send_job(ose::PROCESS pid, const void* job);
// The job a received signal carries, null for any other signal.
const void* job_of(ose::SIGNAL* sig);
// Answers a job signal that has run (the signal goes back to its sender).
void job_done(ose::SIGNAL* sig);

// The test layer classes: "tbip" (an IP layer's stand-in, dynamic downlinks,
// process "ip.%r"), "tblag" (a LAG's, one uplink, dynamic downlinks, process
// "lag.%r") and "tbvlan" (a VLAN's, one uplink, its link up, process
// "vlan.%r"); both use the hardware.
extern const char* const kTestClasses[];

// The descriptor test layers of type t run with (see above).
LayerDescr* layer_descr(LayerType t);

class Board {
 public:
  // Board type 1 (two network processors, 44 ports), 5 (three, 12 ports) or
  // 3 (the simulated board).
  explicit Board(uint32_t boardType = 1);
  // A board of that record (one of those types, changed by the test), on
  // the real clock where host devices take part.
  explicit Board(const peers::BoardRecord& record, ose::Clock clock = ose::Clock::Virtual);
  static peers::BoardRecord record(uint32_t boardType);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Starts a process of the class, Garnivo's or a test class, for the
  // realm, restarted when it dies; 0 when it does not start.
  ose::PROCESS start(const std::string& cls, uint8_t realm = 0, const std::vector<std::string>& args = {});
  ose::PROCESS pid_of(const char* name) const;
  // Runs the job in a test layer's process; false when it does not answer.
  bool run_in(ose::PROCESS pid, const Job& job);

  ose::Kernel k;
  peers::MemoryServer mms{k};
  peers::AppManager am{k};
  peers::PlatformProcess plat;
  peers::ReservePool reserve{k};
  ose::PROCESS nameServer = 0;
  // The modules' events and their formats.
  peers::EventManager evm{k};
  // "VSRP_service": the redundancy state the routers' priority boost follows.
  peers::RedundancyService vsrp{k};
  peers::LogManager logmgr{k};
  peers::SmfBroker broker{k};
  peers::LayerMgr layerMgr{k};
  peers::HalAgent hal;
  // The management port's driver, there before the port starts.
  peers::EthMgmtLink mgmtLink{k};
  // Starts and ends the LAG processes of the lagId rows.
  peers::LagManager lagMgr{k};
  ose::PROCESS garnivoMgmt = 0, testMgmt = 0;

 private:
  std::vector<ose::PROCESS> modules_;  // keep-alive processes
};

}  // namespace tboard
