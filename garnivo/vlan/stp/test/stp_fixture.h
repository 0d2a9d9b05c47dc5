// The common starting point of the bridge and port tests.
#pragma once

#include <gtest/gtest.h>

#include "stp_world.h"

namespace stp::test {

// A VLAN with spanning tree on and its ports up, the common starting point.
struct StpFixture : ::testing::Test {
  World w;
  FakeVlan& v = w.vlan();
  SpanningTreeBridge& b = w.bridge(v);

  SpanningTreePort& upPort(FakeIf& f) {
    SpanningTreePort& p = w.port(f, b);
    w.in([&] {
      p.linkState(true, 1000, false, f.mac);
      p.defaultRow();
    });
    return p;
  }
  void enableStp() {
    w.in([&] {
      BridgeConfig c;
      c.adminState = 1;
      b.setConfig(c);
    });
  }
};

// Two interfaces of the VLAN, each with its port up.
struct TwoPortFixture : StpFixture {
  FakeIf& f1 = w.iface(v, 1, 1);
  FakeIf& f2 = w.iface(v, 2, 2);
  SpanningTreePort& p1 = upPort(f1);
  SpanningTreePort& p2 = upPort(f2);
};

}  // namespace stp::test
