// The simulated load balancer: requests built field by field and sent as the
// load balancer's process.
#include "peers/load_balancer.h"

#include <cstdio>
#include <cstring>

#include "ose/wire.h"

namespace peers {

namespace {

using Bytes = std::vector<uint8_t>;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
using ose::wire::putstr;

constexpr uint32_t kHeader = 24;

// Starts from zeroes, so fields that a builder doesn't write go out as 0. The size must cover at
// least the byte at 28; the smallest builder here asks for 36.
Bytes request(ose::SIGSELECT no, size_t size, uint8_t vSwitch) {
  Bytes b(size, 0);
  put32(b.data(), 0, no);
  put32(b.data(), kHeader, lbw::kTag);
  put8(b.data(), 28, vSwitch);
  return b;
}

// Offsets are relative to the record, so the caller must have sized the buffer for a full
// lbw::kRsEntry at this address. The name field runs from 40 up to 128, where the backup flag
// begins.
void putService(uint8_t* at, const LbRealService& s) {
  put32(at, 0, s.id);
  put32(at, 8, s.address);
  put32(at, 12, s.weight);
  put16(at, 26, s.port);
  put8(at, 31, s.vRouter);
  putstr(at, 40, 88, s.name.c_str());
  put8(at, 128, s.backup ? 1 : 0);
}

}  // namespace

LoadBalancer::LoadBalancer(ose::Kernel& kernel, uint8_t vSwitch) : kernel_(kernel), vSwitch_(vSwitch) {
  char name[32];
  snprintf(name, sizeof name, "lbCtl.%u", unsigned{vSwitch});
  // It takes nothing: whatever reaches it is dropped.
  pid_ = kernel_.spawn(name, [] {
    for (;;) {
      ose::SIGNAL* s = ose::receive(nullptr);
      ose::free_buf(&s);
    }
  });
}

LoadBalancer::~LoadBalancer() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

// The group's id goes in twice, at 32 and at 40. Service records follow the fixed 188 bytes back
// to back, and the count at 176 must match the number that sized the buffer.
Bytes LoadBalancer::groupCreate(uint8_t vSwitch, const LbServiceGroup& g) {
  Bytes b = request(lbw::kSgAdd, 188 + lbw::kRsEntry * g.services.size(), vSwitch);
  put32(b.data(), 32, g.id);
  put32(b.data(), 36, g.targetTable);
  put32(b.data(), 40, g.id);
  putstr(b.data(), 44, 64, g.name.c_str());
  putstr(b.data(), 108, 64, g.profile.c_str());
  put8(b.data(), 172, g.type);
  put8(b.data(), 175, g.weight);
  put32(b.data(), 176, static_cast<uint32_t>(g.services.size()));
  put8(b.data(), 183, g.vRouter);
  put8(b.data(), 184, g.standby);
  for (size_t i = 0; i < g.services.size(); ++i) putService(b.data() + 188 + lbw::kRsEntry * i, g.services[i]);
  return b;
}

Bytes LoadBalancer::groupDelete(uint8_t vSwitch, uint32_t id) {
  Bytes b = request(lbw::kSgDel, 36, vSwitch);
  put32(b.data(), 32, id);
  return b;
}

// Here the group's id sits at 36 and the count at 40, each one word later than in
// servicesDelete().
Bytes LoadBalancer::servicesAdd(uint8_t vSwitch, uint32_t group, const std::vector<LbRealService>& services) {
  Bytes b = request(lbw::kRsAdd, 52 + lbw::kRsEntry * services.size(), vSwitch);
  put32(b.data(), 36, group);
  put32(b.data(), 40, static_cast<uint32_t>(services.size()));
  for (size_t i = 0; i < services.size(); ++i) putService(b.data() + 52 + lbw::kRsEntry * i, services[i]);
  return b;
}

// Ids are packed as words from 40 on: three ids make 52 bytes, with the ids at 40, 44 and 48. An
// empty list gives a bare 40-byte request with count 0.
Bytes LoadBalancer::servicesDelete(uint8_t vSwitch, uint32_t group, const std::vector<uint32_t>& ids) {
  Bytes b = request(lbw::kRsDel, 40 + 4 * ids.size(), vSwitch);
  put32(b.data(), 32, group);
  put32(b.data(), 36, static_cast<uint32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) put32(b.data(), 40 + 4 * i, ids[i]);
  return b;
}

// The receiver is looked up by name on each call and always belongs to this object's vSwitch_,
// whatever vSwitch the bytes themselves carry. True means only that the signal was sent, not that
// the request was accepted.
bool LoadBalancer::sendRaw(const Bytes& bytes) {
  if (bytes.size() < 4) return false;
  char name[32];
  snprintf(name, sizeof name, "shcRealmMaster.%u", unsigned{vSwitch_});
  ose::PROCESS to = 0;
  if (!ose::hunt(name, 0, &to, nullptr)) return false;
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), ose::wire::get32(bytes.data(), 0));
  // The signal number was already given to alloc(), so only the bytes after the first word are
  // copied.
  memcpy(ose::bytes(s) + 4, bytes.data() + 4, bytes.size() - 4);
  // Sent in the name of the lbCtl process, so the receiver sees that process as the sender and not
  // the caller.
  ose::send_w_s(&s, pid_, to);
  return true;
}

bool LoadBalancer::createGroup(const LbServiceGroup& g) { return sendRaw(groupCreate(vSwitch_, g)); }
bool LoadBalancer::deleteGroup(uint32_t id) { return sendRaw(groupDelete(vSwitch_, id)); }
bool LoadBalancer::addServices(uint32_t group, const std::vector<LbRealService>& services) {
  return sendRaw(servicesAdd(vSwitch_, group, services));
}
bool LoadBalancer::deleteServices(uint32_t group, const std::vector<uint32_t>& ids) {
  return sendRaw(servicesDelete(vSwitch_, group, ids));
}

}  // namespace peers
