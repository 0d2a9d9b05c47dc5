// The test board's VLAN process class.
#include "testboard/vlan_board.h"

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

namespace tboard {

namespace {

VlanParts& nextParts() {
  static VlanParts parts;
  return parts;
}

class BoardVlanMod : public VlanMod {
 public:
  using VlanMod::VlanMod;
  int l_rxSig(ose::SIGNAL* sig) override {
    const auto* job = static_cast<const VlanJob*>(job_of(sig));
    if (!job) return VlanMod::l_rxSig(sig);
    (*job)(*this);
    job_done(sig);
    return 1;
  }
};

}  // namespace

void set_vlan_parts(const VlanParts& parts) { nextParts() = parts; }

ose::PROCESS start_vlan(Board& b, uint8_t realm) { return b.start("tbvlanmod", realm); }

bool run_in_vlan(ose::PROCESS pid, const VlanJob& job) { return send_job(pid, &job); }

}  // namespace tboard

namespace {
int tbvlanmod_main(int, char**) {
  return vlanMod_run([](unsigned char subscriber, unsigned char realm) -> VlanMod* {
    return sys::make<tboard::BoardVlanMod>(subscriber, realm, tboard::nextParts());
  });
}
}  // namespace

extern const PocDef __tbvlanmod_main__pocdef__ = {"tbvlanmod",          "1.0",   0, tbvlanmod_main, 8192, 20, 0, 0,
                                                  __lmpoc_buffer_sizes, 0x10000, 0, "vlan.%r"};
