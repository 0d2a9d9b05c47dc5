// Spanning tree at scale in virtual time: VLANs of 44 ports each, the ports
// cabled in pairs (each pair a loop through the bridge), from spanning tree
// turned on to every pair settled, one port forwarding and one blocking, then
// a minute of hellos. One VLAN is the baseline of the run; the kernel's
// time-out server is measured at a hundred and at twenty thousand timers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "stp_world.h"

namespace stp::test {
namespace {

constexpr uint16_t kPorts = 44;

// A VLAN interface as lean as the board's, its port inside it as there (the
// test world's interfaces keep logs and frames for the tests to read).
class LeanIf final : public IfHost {
 public:
  LeanIf(World& w, const FakeVlan& v, uint16_t id, SpanningTreeBridge& b)
      : world_(w), key_(v.key | id), id_(id), mac_{0x00, 0x11, 0x22, 0x33, static_cast<uint8_t>(v.vid),
                                                   static_cast<uint8_t>(id)},
        port_(*this, b) {}
  SpanningTreePort& port() { return port_; }
  static void cable(LeanIf& a, LeanIf& b) {
    a.peer_ = &b;
    b.peer_ = &a;
  }

  uint32_t stpKey() const override { return key_; }
  unsigned stpLogLevel() const override { return 0; }
  void stpEvent(Evt, std::span<const Arg>) override {}
  ose::SIGNAL* stpAllocTimer(ose::OSBUFSIZE size, ose::SIGSELECT no) override { return ose::alloc(size, no); }
  uint16_t stpIfId() const override { return id_; }
  const uint8_t* stpMac() const override { return mac_; }
  bool stpTagged() const override { return false; }
  bool stpIfUp() const override { return true; }
  bool stpOnLag() const override { return false; }
  bool stpRegistered() const override { return true; }
  const char* stpName() const override { return "eth"; }
  uint32_t stpLowerIfIndex() const override { return 0x02000000u | id_; }
  bool stpTransmit(const uint8_t* f, size_t len) override {
    if (peer_) world_.carry(peer_->key_, f, len);
    return true;
  }
  void stpProgram(bool, bool) override {}

 private:
  World& world_;
  LeanIf* peer_ = nullptr;
  uint32_t key_;
  uint16_t id_;
  uint8_t mac_[6];
  SpanningTreePort port_;
};

// A VLAN's interfaces side by side, as a module heap hands out a VLAN's
// members made one after the other.
struct VlanIfs {
  LeanIf* at = nullptr;
  uint16_t n = 0;
  explicit VlanIfs(uint16_t count)
      : at(static_cast<LeanIf*>(::operator new(count * sizeof(LeanIf), std::align_val_t{alignof(LeanIf)}))) {}
  VlanIfs(const VlanIfs&) = delete;
  VlanIfs& operator=(const VlanIfs&) = delete;
  ~VlanIfs() {
    for (uint16_t i = n; i-- > 0;) at[i].~LeanIf();
    ::operator delete(at, std::align_val_t{alignof(LeanIf)});
  }
};

void converge(benchmark::State& st) {
  const int vlans = static_cast<int>(st.range(0));
  for (auto _ : st) {
    World w;
    std::vector<SpanningTreeBridge*> bridges;
    std::vector<SpanningTreePort*> ports;
    std::vector<std::unique_ptr<VlanIfs>> ifs;
    for (int i = 0; i < vlans; ++i) {
      FakeVlan& v = w.vlan(static_cast<uint16_t>(i + 1));
      v.level = 0;
      SpanningTreeBridge& b = w.bridge(v);
      bridges.push_back(&b);
      ifs.push_back(std::make_unique<VlanIfs>(kPorts));
      VlanIfs& vi = *ifs.back();
      w.in([&] {
        for (uint16_t n = 1; n <= kPorts; ++n) {
          LeanIf* f = new (&vi.at[vi.n++]) LeanIf(w, v, n, b);
          w.ports.set(f->stpKey(), &f->port());
          ports.push_back(&f->port());
          if (n % 2 == 0) LeanIf::cable(vi.at[n - 2], *f);
        }
      });
    }
    w.in([&] {
      for (SpanningTreePort* p : ports) {
        p->linkState(true, 1000, false, p->vif().stpMac());
        p->defaultRow();
      }
      for (SpanningTreeBridge* b : bridges) b->setConfig({.adminState = 1});
    });
    w.advance(90000);
    size_t blocking = 0, forwarding = 0;
    for (SpanningTreePort* p : ports) {
      blocking += p->state() == Blocking;
      forwarding += p->state() == Forwarding;
    }
    if (blocking != ports.size() / 2 || forwarding != ports.size() / 2) std::abort();
    st.counters["ports"] = static_cast<double>(ports.size());
    // Ports and their timers go inside the process, before the bridges.
    w.in([&] { ifs.clear(); });
  }
  // Seconds per VLAN, to set beside the single VLAN's.
  st.counters["perVlan"] = benchmark::Counter(vlans, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
// The fastest of the repetitions beside their median: a host's other tenants
// only ever slow a run, and a memory-bound one by as much as half.
BENCHMARK(converge)
    ->Arg(1)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// Arming and cancelling one time-out among n outstanding.
void timeouts(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  bool done = false;
  k.spawn("timers", [&] {
    std::vector<ose::OSADDRESS> refs;
    for (int i = 0; i < n; ++i) {
      ose::SIGNAL* s = ose::alloc(12, 0x1004);
      refs.push_back(ose::request_tmo(1000000 + static_cast<uint32_t>(i) * 7 % 100000, &s));
    }
    for (auto _ : st) {
      ose::SIGNAL* s = ose::alloc(12, 0x1004);
      ose::OSADDRESS r = ose::request_tmo(500000, &s);
      s = ose::cancel_tmo(&r);
      ose::free_buf(&s);
    }
    for (ose::OSADDRESS& r : refs) {
      ose::SIGNAL* s = ose::cancel_tmo(&r);
      if (s) ose::free_buf(&s);
    }
    done = true;
  });
  k.run_until([&] { return done; }, 1000);
}
BENCHMARK(timeouts)->Arg(100)->Arg(20000);

}  // namespace
}  // namespace stp::test

BENCHMARK_MAIN();
