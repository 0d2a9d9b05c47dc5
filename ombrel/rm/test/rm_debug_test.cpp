// The tree's debug output through the settings block's filter: with a debug
// process set only that process prints, the slot master included.
#include <gtest/gtest.h>

#include "rm_board.h"

namespace {

using namespace rmtest;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RmDebug, OnlyTheDebugProcessPrintsAndTheSlotMasterObeysTheFilter) {
  RmBoard b;
  PROCESS rm = b.realmMaster();
  b.env().debugLevel = SHC_DBG_SIGTRACE | SHC_DBG_ERROR | SHC_DBG_TRACE;
  b.env().debugPid = rm;
  peers::LbServiceGroup g;
  g.id = 5;
  g.name = "web";
  b.lb.createGroup(g);
  b.lb.deleteGroup(5);
  b.k.run_for(50);
  std::string text = b.ring.text();
  EXPECT_EQ(count(text, "ShcRealmMaster::HandleSignal: sigNo 000011ae"), 1u) << text;
  EXPECT_EQ(count(text, "ShcRealmMaster::HandleSignal: sigNo 000011b0"), 1u) << text;
  // The realm master's death: the slot master is not the debug process.
  b.crash(rm);
  b.k.run_for(200);
  text = b.ring.text();
  EXPECT_EQ(count(text, "ShcSlotMaster"), 0u) << text;
  // Every process prints with no debug process set.
  b.env().debugPid = 0;
  b.crash(b.realmMaster());
  b.k.run_for(200);
  text = b.ring.text();
  EXPECT_EQ(count(text, "ShcSlotMaster:HandleSignal: detected Realm Master death..."), 1u) << text;
  EXPECT_EQ(count(text, "ShcSlotMaster:HandleSignal: restarting the Realm Master..."), 1u) << text;
  EXPECT_GE(count(text, "shcRealmMasterEntry: task started, entry point reached."), 1u) << text;
}

}  // namespace
