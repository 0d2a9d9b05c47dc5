// Fuzz target: the load balancer's four requests and the probe death signals
// as the realm master reads them. The input is a list of signals, each a
// choice byte and a 16-bit size before its bytes: the choice picks the number
// (4526, 4528, 4564, 4570 or a death signal), and whether the counts the
// request claims are kept as they came or forced small, so that the bodies
// are reached. After each signal the list must be a consistent chain whose
// images hold what their counts say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "utils/sysmem.h"
#include "shcrm/service_group_config.h"
#include "shcrm/signals.h"

namespace {

void checkImage(const ShcRealServiceGroup& g) {
  if (!g.bytes || g.count() > shcgrp::kMaxServices || g.carried() > g.size) abort();
  if (strnlen(g.name(), shcgrp::kNameWidth) == shcgrp::kNameWidth) abort();
  if (strnlen(g.profile(), shcgrp::kNameWidth) == shcgrp::kNameWidth) abort();
}

void check(ServiceGroupConfig& c) {
  std::set<uint32_t> ids;
  const ShcRawGroupEntry* prev = nullptr;
  for (const ShcRawGroupEntry* e = *c.head(); e; e = e->next) {
    if (e->prev != prev) abort();
    if (!ids.insert(e->shcRealServiceGroup.group()).second) abort();
    checkImage(e->shcRealServiceGroup);
    for (const ShcRealServiceGroup* a = e->additions; a; a = a->older) checkImage(*a);
    prev = e;
  }
  if (ids.size() != c.size()) abort();
}

constexpr ose::SIGSELECT kNumbers[5] = {shcrm::kSgAddReq, shcrm::kSgDelReq, shcrm::kRsAddReq, shcrm::kRsDelReq, 3081};

void run(const uint8_t* data, size_t size) {
  ServiceGroupConfig config;
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t choice = data[at];
    size_t len = ((size_t{data[at + 1]} << 8) | data[at + 2]) % 2200;
    at += 3;
    size_t have = size - at < len ? size - at : len;
    // The signal in a buffer of its own, so that a read past its end is seen.
    std::vector<uint8_t> sig(data + at, data + at + have);
    at += have;
    if (sig.size() < 4) continue;
    ose::SIGSELECT no = kNumbers[choice % 5];
    ose::wire::put32(sig.data(), 0, no);
    if (choice & 0x80) {
      // Small counts and group ids, so that the bodies are reached and groups meet.
      if (no == shcrm::kSgAddReq && sig.size() >= 180) ose::wire::put32(sig.data(), 176, sig[179] % 16);
      if (no == shcrm::kRsAddReq && sig.size() >= 44) ose::wire::put32(sig.data(), 40, sig[43] % 16);
      if (no == shcrm::kRsDelReq && sig.size() >= 40) ose::wire::put32(sig.data(), 36, sig[39] % 16);
      if (no == shcrm::kSgAddReq && sig.size() >= 44) ose::wire::put32(sig.data(), 40, sig[41] % 4);
      if (no == shcrm::kRsAddReq && sig.size() >= 40) ose::wire::put32(sig.data(), 36, sig[37] % 4);
      if ((no == shcrm::kSgDelReq || no == shcrm::kRsDelReq) && sig.size() >= 36)
        ose::wire::put32(sig.data(), 32, sig[33] % 4);
    }
    const auto* s = reinterpret_cast<const ose::SIGNAL*>(sig.data());
    const auto n = static_cast<uint32_t>(sig.size());
    switch (no) {
      case shcrm::kSgAddReq: config.ServiceGroupCreateReqHandler(s, n); break;
      case shcrm::kSgDelReq: config.ServiceGroupDeleteReqHandler(s, n); break;
      case shcrm::kRsAddReq: config.RealServiceAddReqHandler(s, n); break;
      case shcrm::kRsDelReq: config.RealServiceDeleteReqHandler(s, n); break;
      default: {
        uint32_t group = 0;
        uint8_t vRouter = 0;
        if (shcrm::readProbeDeath(sig.data(), n, &group, &vRouter) != (n >= shcrm::kProbeDeathSize)) abort();
        config.SearchForServiceGroup(group);
        break;
      }
    }
    config.ClearList();
    check(config);
  }
}

}  // namespace

// The handlers allocate as the realm master does, from its module: a kernel
// whose host module has the framework's state, and one process that reads
// each input it is handed.
struct Input {
  const uint8_t* data;
  size_t size;
};
constexpr ose::SIGSELECT kInput = 0x7A10, kDone = 0x7A11;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ose::Kernel* k = new ose::Kernel(ose::KernelConfig{.echo_errors = false});
  static ose::PROCESS reader = [] {
    ose::set_module_data(new ModuleContext());
    return k->spawn("shcRealmMaster.1", [] {
      // The host module has no heap of its own: its blocks are the host's.
      shc_allocSource()->heap = [](size_t n) {
        void* p = sys::host_malloc(n);
        if (p) memset(p, 0, n);
        return p;
      };
      static const ose::SIGSELECT sel[] = {1, kInput};
      for (;;) {
        ose::SIGNAL* s = ose::receive(sel);
        const auto* in = static_cast<const Input*>(ose::wire::getptr(s, 4));
        run(in->data, in->size);
        ose::set_sig_no(s, kDone);
        ose::send(&s, ose::sender(&s));
      }
    });
  }();
  Input in{data, size};
  ose::SIGNAL* s = ose::alloc(8, kInput);
  ose::wire::putptr(s, 4, &in);
  ose::send(&s, reader);
  static const ose::SIGSELECT sel[] = {1, kDone};
  // The reader never waits: an input it does not finish is a fault.
  ose::SIGNAL* r = ose::receive_w_tmo(0xFFFFFFFE, sel);
  if (!r) abort();
  ose::free_buf(&r);
  return 0;
}
