// Fuzz target: the policy agent's replies as a router's ACL download reads
// them. Router 5 runs in a process of its own with the board's policy agent,
// which answers every rule request late, so that a download is under way on
// two interfaces (a list of 14 rules inbound on one, another outbound on the
// other, waiting for the first) when the input arrives. The input is a list
// of replies, each four bytes of choices and the reply's bytes: which reply
// (a rule add 0x12E1 or removal 0x12E3, a bracket end 0x12E5, statistics
// 0x12E9, or the cut and bytes of the agent's next hit-count answers 0x12E7,
// read while an add is recorded), whether it has its full size, and how long
// the board runs after it. A word whose first byte is 0xFE becomes what its
// last byte names: an outstanding cookie, the bracket's cookie, the
// download's tag, a recorded handle. After each input the router takes a job
// again and has never had more than 10 requests out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "ose/wire.h"
#include "testboard/fuzz_signals.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr_gated_router.h"

namespace {

using viprtest::GatedRouterBase;
using vipr::acl::Acl;
using vipr::acl::AclRule;

constexpr char kPolicy[] = "HALAGENT_POLICY";
constexpr ose::SIGSELECT kReplies[4] = {0x12E1, 0x12E3, 0x12E5, 0x12E9};
// Each reply's full size, as the agent sends it.
constexpr size_t kFullSize[4] = {116, 48, 40, 112};
constexpr size_t kQueryCount = 40;
constexpr uint32_t kQueryTagEnd = 33;

struct FuzzRouter : GatedRouterBase {
  Vipr* router = nullptr;  // read only between the router's steps
  ViprDnlink* in = nullptr;
  ViprDnlink* out = nullptr;

  FuzzRouter() {
    b.hal.delay(0x12E0, 20);
    b.hal.delay(0x12E2, 20);
    if (!runJob([this](Vipr& r) {
          router = &r;
          r.vipr_policyPid = b.hal.pid(kPolicy);
          in = addIf(r, 1, {}, true, vlan(1));
          out = addIf(r, 2, {}, true, vlan(2));
        }))
      abort();
  }
  // Two lists bound afresh, the first one's download under way.
  void start() {
    b.hal.set_reply_size(0x12E6, 0);
    b.hal.set_reply_bytes(0x12E6, kQueryCount, {});
    const bool answered = runJob([this](Vipr& r) {
      for (const char* name : {"fuzzin", "fuzzout"}) {
        r.aclTable->addAcl(name, nullptr, true);
        Acl* a = r.aclTable->getAcl(name);
        for (uint32_t i = 1; a && a->rules.size() < 15; ++i) {
          vipr::acl::PolicyRule p;
          p.srcLow = p.srcHigh = 0x0A000000u + i;
          auto rule = std::make_unique<AclRule>(name, i, p, nullptr);
          rule->acl = a;
          a->rules.emplace(i, std::move(rule));
          ++a->ruleCount;
        }
      }
      r.aclDl.whichRqst = vipr::acl::kRqstIfAcl;
      Acl* a = r.aclTable->getAcl("fuzzin");
      Acl* c = r.aclTable->getAcl("fuzzout");
      if (a->addIf(in, true) == SMF_DEFERRED) r.aclDl.aclPendingRqst = smf_nalloc(64, 0xA02);
      in->vdl_inAcl = a;
      c->addIf(out, false);
      out->vdl_outAcl = c;
    });
    if (!answered) abort();
    b.k.run_for(30);
  }
  // The lists go, whatever the input left; late answers find nothing to drive.
  void finish() {
    const bool answered = runJob([this](Vipr& r) {
      r.vipr_aclFail();
      for (ViprDnlink* d : {in, out}) d->vdl_inAcl = d->vdl_outAcl = nullptr;
      for (const char* name : {"fuzzin", "fuzzout"})
        if (Acl* a = r.aclTable->getAcl(name)) {
          a->aclIfs.clear();
          r.aclTable->delAcl(name);
        }
    });
    if (!answered) abort();
    b.k.run_for(2000);
    b.hal.state().rules.clear();
  }
  uint32_t known(uint8_t n) const {
    const Vipr& r = *router;
    std::vector<uint32_t> cookies;
    for (const auto& [cookie, rec] : r.vipr_policyCbs) cookies.push_back(cookie);
    uint32_t handle = 0;
    if (Acl* a = r.aclTable->getAcl("fuzzin"))
      for (const auto& [index, rule] : a->rules)
        if (!rule->installedIn.empty()) handle = rule->installedIn.begin()->second;
    switch (n & 15) {
      case 0: return cookies.empty() ? 0 : cookies.front();
      case 1: return cookies.empty() ? 0 : cookies.back();
      case 2: return cookies.size() < 2 ? 0 : cookies[1];
      case 3: return r.aclTable->aclBracket;
      case 4: return r.aclDl.aclDownloadTag;
      case 5: return r.aclDl.aclDownloadTag + 1;
      case 6: return handle;
      case 7: return 0;
      case 8: return 1;
      case 9: return 0xFFFFFFFFu;
      default: return r.aclDl.aclDownloadTag ? r.aclDl.aclDownloadTag - 1 : 0;
    }
  }
};

FuzzRouter* board = nullptr;

}  // namespace

// The board and the router boot once, before the inputs: what they keep for
// the whole run (the process's own state among it) is not the inputs'.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __lsan_disable();
  board = new FuzzRouter;
  __lsan_enable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRouter* fb = board;
  fb->start();
  tboard::FuzzSignals input(data, size);
  tboard::FuzzSignal f;
  while (input.next(&f, [fb](uint8_t n) { return fb->known(n); })) {
    if ((f.which & 7) >= 4) {
      // The agent's hit-count answers: cut short, or their count replaced. A
      // cut keeps the answer's tag (to +33), which the wait matches it by.
      fb->b.hal.set_reply_size(0x12E6, f.how & 1 ? static_cast<uint32_t>(kQueryTagEnd + f.bytes.size() % 16) : 0);
      if (f.bytes.size() >= 12) fb->b.hal.set_reply_bytes(0x12E6, kQueryCount, {f.bytes.begin() + 4, f.bytes.begin() + 12});
    } else {
      const size_t k = f.which & 3;
      const ose::SIGSELECT no = kReplies[k];
      const size_t len = (f.how & 0x10) && f.bytes.size() < kFullSize[k] ? kFullSize[k] : f.bytes.size();
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(len), no);
      std::memset(ose::bytes(s) + 4, 0, len - 4);
      std::memcpy(ose::bytes(s) + 4, f.bytes.data() + 4, f.bytes.size() - 4);
      ose::send_w_s(&s, fb->b.hal.pid(kPolicy), fb->pid);
    }
    fb->b.k.run_for(f.rounds & 0x80 ? 1000 : 10);
    if (fb->router->aclDl.aclOutstanding > 10) abort();
  }
  fb->b.k.run_for(3000);
  if (!fb->runJob([](Vipr&) {})) abort();
  if (fb->router->aclDl.aclOutstanding > 10) abort();
  fb->finish();
  fb->b.evm.clear();
  return 0;
}
