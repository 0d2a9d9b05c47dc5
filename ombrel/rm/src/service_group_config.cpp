// The service groups of the load balancer, filed from its four requests.
#include "shcrm/service_group_config.h"

#include <cstring>
#include <new>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_util.h"
#include "shcrm/signals.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

namespace {

// A zero-filled image for n real services, with room for what a
// configuration message carries of it; false when there is no memory.
bool allocImage(ShcRealServiceGroup& g, uint32_t n) {
  uint32_t size = shcgrp::kCarried + shcgrp::kService * n;
  g.bytes = static_cast<uint8_t*>(SHC_BMALLOC(size));
  g.size = g.bytes ? size : 0;
  return g.bytes != nullptr;
}
void freeImage(ShcRealServiceGroup& g) {
  SHC_FREE(g.bytes);
  g.bytes = nullptr;
  g.size = 0;
}
ShcRealServiceGroup* newAddition(uint32_t n) {
  auto* a = static_cast<ShcRealServiceGroup*>(SHC_BMALLOC(sizeof(ShcRealServiceGroup)));
  if (!a) return nullptr;
  new (a) ShcRealServiceGroup();
  if (!allocImage(*a, n)) {
    SHC_FREE(a);
    return nullptr;
  }
  return a;
}
void freeChain(ShcRealServiceGroup* a) {
  while (a) {
    ShcRealServiceGroup* older = a->older;
    freeImage(*a);
    SHC_FREE(a);
    a = older;
  }
}
ShcRawGroupEntry* newEntry(uint32_t n) {
  auto* e = static_cast<ShcRawGroupEntry*>(SHC_BMALLOC(sizeof(ShcRawGroupEntry)));
  if (!e) return nullptr;
  new (e) ShcRawGroupEntry();
  if (!allocImage(e->shcRealServiceGroup, n)) {
    SHC_FREE(e);
    return nullptr;
  }
  return e;
}
void freeEntry(ShcRawGroupEntry* e) {
  if (!e) return;
  freeChain(e->additions);
  freeImage(e->shcRealServiceGroup);
  SHC_FREE(e);
}

// Copies a text field of the request (up to `width` bytes, maybe unterminated)
// into an image field of `room` bytes, cut to room - 1 and terminated.
void copyText(uint8_t* to, uint32_t room, const uint8_t* from, uint32_t width) {
  uint32_t n = 0;
  while (n < width && n + 1 < room && from[n]) ++n;
  memcpy(to, from, n);
  memset(to + n, 0, room - n);
}

// Converts n request entries at `from` into the image's real services.
void fillServices(uint8_t* image, const uint8_t* from, uint32_t n) {
  const ShcEnv* env = shc_env();
  uint32_t offset = env ? env->farEndOffset : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* r = from + i * shcrm::rsent::kSize;
    uint8_t* s = image + shcgrp::kHeader + i * shcgrp::kService;
    uint32_t address = get32(r, shcrm::rsent::kAddress);
    put32(s, shcgrp::rs::kId, get32(r, shcrm::rsent::kId));
    put32(s, shcgrp::rs::kAddress, address);
    put8(s, shcgrp::rs::kRealm, get8(r, shcrm::rsent::kVrouter));
    put16(s, shcgrp::rs::kPort, get16(r, shcrm::rsent::kPort));
    put32(s, shcgrp::rs::kWeight, get32(r, shcrm::rsent::kWeight));
    copyText(s + shcgrp::rs::kName, shcgrp::rs::kNameWidth, r + shcrm::rsent::kName, shcrm::rsent::kNameWidth);
    put32(s, shcgrp::rs::kFarEnd, offset ? address + offset : 0);
    put32(s, shcgrp::rs::kRole, get8(r, shcrm::rsent::kBackup) == 0 ? 1 : 2);
  }
}

// True when a request of `size` bytes holds `count` entries of `each` bytes from `at`.
bool holds(uint32_t size, uint32_t at, uint32_t count, uint32_t each) {
  return count <= shcgrp::kMaxServices && size >= at && uint64_t{size - at} >= uint64_t{count} * each;
}

}  // namespace

uint32_t ShcRealServiceGroup::count() const { return bytes ? get32(bytes, shcgrp::kCount) : 0; }
uint32_t ShcRealServiceGroup::group() const { return bytes ? get32(bytes, shcgrp::kGroup) : 0; }
uint32_t ShcRealServiceGroup::ttId() const { return bytes ? get32(bytes, shcgrp::kTtId) : 0; }
uint8_t ShcRealServiceGroup::vrouter() const { return bytes ? get8(bytes, shcgrp::kVrouter) : 0; }
const char* ShcRealServiceGroup::name() const {
  return bytes ? reinterpret_cast<const char*>(bytes + shcgrp::kName) : "";
}
const char* ShcRealServiceGroup::profile() const {
  return bytes ? reinterpret_cast<const char*>(bytes + shcgrp::kProfile) : "";
}
uint32_t ShcRealServiceGroup::carried() const { return shcgrp::kCarried + shcgrp::kService * count(); }

ServiceGroupConfig::~ServiceGroupConfig() {
  while (serviceGroupListHead_) {
    ShcRawGroupEntry* next = serviceGroupListHead_->next;
    freeEntry(serviceGroupListHead_);
    serviceGroupListHead_ = next;
  }
  freeEntry(detached_);
}

bool ServiceGroupConfig::ServiceGroupCreateReqHandler(const ose::SIGNAL* req, uint32_t size) {
  const uint8_t* r = ose::bytes(req);
  if (size < shcrm::sgadd::kEntries) return false;
  uint32_t n = get32(r, shcrm::sgadd::kCount);
  if (!holds(size, shcrm::sgadd::kEntries, n, shcrm::rsent::kSize)) return false;
  ShcRawGroupEntry* e = newEntry(n);
  if (!e) return false;
  uint8_t* g = e->shcRealServiceGroup.bytes;
  put32(g, shcgrp::kCount, n);
  put32(g, shcgrp::kType, get8(r, shcrm::sgadd::kType));
  put32(g, shcgrp::kGroup, get32(r, shcrm::sgadd::kGroup));
  put32(g, shcgrp::kTtId, get32(r, shcrm::sgadd::kTtId));
  copyText(g + shcgrp::kName, shcgrp::kNameWidth, r + shcrm::sgadd::kName, shcrm::sgadd::kNameWidth);
  copyText(g + shcgrp::kProfile, shcgrp::kNameWidth, r + shcrm::sgadd::kProfile, shcrm::sgadd::kNameWidth);
  put8(g, shcgrp::kWeight, get8(r, shcrm::sgadd::kWeight));
  put8(g, shcgrp::kVrouter, get8(r, shcrm::sgadd::kVrouter));
  put8(g, shcgrp::kStandby, get8(r, shcrm::sgadd::kStandby));
  fillServices(g, r + shcrm::sgadd::kEntries, n);
  shc_debug(0x80,
           "ServiceGroupConfig::ServiceGroupCreateReqHandler reached.  sgname: '%s', sg: %d, defaultVrouter: %d, "
           "ttID: %d, standby-mode: %d, num-entries: %d\n",
           e->shcRealServiceGroup.name(), e->shcRealServiceGroup.group(), e->shcRealServiceGroup.vrouter(),
           get32(g, shcgrp::kTtId), get8(g, shcgrp::kStandby), n);
  return file(e, SHC_CREATE_OPER);
}

bool ServiceGroupConfig::ServiceGroupDeleteReqHandler(const ose::SIGNAL* req, uint32_t size) {
  if (size < shcrm::sgdel::kSize) return false;
  ShcRawGroupEntry* e = newEntry(0);
  if (!e) return false;
  put32(e->shcRealServiceGroup.bytes, shcgrp::kGroup, get32(req, shcrm::sgdel::kGroup));
  return file(e, SHC_DELETE_OPER);
}

bool ServiceGroupConfig::RealServiceAddReqHandler(const ose::SIGNAL* req, uint32_t size) {
  const uint8_t* r = ose::bytes(req);
  if (size < shcrm::rsadd::kEntries) return false;
  uint32_t n = get32(r, shcrm::rsadd::kCount);
  if (!holds(size, shcrm::rsadd::kEntries, n, shcrm::rsent::kSize)) return false;
  // An addition to a group that is not filed has nothing to join.
  ShcRawGroupEntry* e = SearchForServiceGroup(get32(r, shcrm::rsadd::kGroup));
  if (!e) {
    shc_debug(0x80, "ServiceGroupConfig::AddGroupListEntry: NOT add, %d\n", get32(r, shcrm::rsadd::kGroup));
    return false;
  }
  ShcRealServiceGroup* a = newAddition(n);
  if (!a) return false;
  const uint8_t* g = e->shcRealServiceGroup.bytes;
  uint8_t* b = a->bytes;
  put32(b, shcgrp::kCount, n);
  put32(b, shcgrp::kGroup, e->shcRealServiceGroup.group());
  // The addition carries its group's names and values: the request has none of its own.
  memcpy(b + shcgrp::kType, g + shcgrp::kType, 4);
  memcpy(b + shcgrp::kTtId, g + shcgrp::kTtId, 4);
  memcpy(b + shcgrp::kName, g + shcgrp::kName, shcgrp::kNameWidth);
  memcpy(b + shcgrp::kProfile, g + shcgrp::kProfile, shcgrp::kNameWidth);
  b[shcgrp::kVrouter] = g[shcgrp::kVrouter];
  b[shcgrp::kStandby] = g[shcgrp::kStandby];
  fillServices(b, r + shcrm::rsadd::kEntries, n);
  shc_debug(0x80, "ServiceGroupConfig::AddGroupListEntry: ADD-RS-OPER numentries: %d, tblsize: %d, bufsize: %d\n", n,
           e->shcRealServiceGroup.count(), a->size);
  a->older = e->additions;
  e->additions = a;
  e->operation = SHC_ADD_RS_OPER;
  changedEntry_ = e;
  return true;
}

bool ServiceGroupConfig::RealServiceDeleteReqHandler(const ose::SIGNAL* req, uint32_t size) {
  const uint8_t* r = ose::bytes(req);
  if (size < shcrm::rsdel::kIds) return false;
  uint32_t n = get32(r, shcrm::rsdel::kCount);
  if (!holds(size, shcrm::rsdel::kIds, n, 4)) return false;
  ShcRawGroupEntry* e = SearchForServiceGroup(get32(r, shcrm::rsdel::kGroup));
  if (!e) {
    shc_debug(0x80, "ServiceGroupConfig::AddGroupListEntry: NOT del, %d\n", get32(r, shcrm::rsdel::kGroup));
    return false;
  }
  // The named real services leave the group and its additions; the group
  // keeps its names and every other real service.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = get32(r, shcrm::rsdel::kIds + 4 * i);
    removeService(e->shcRealServiceGroup, id);
    for (ShcRealServiceGroup* a = e->additions; a; a = a->older) removeService(*a, id);
  }
  e->operation = SHC_DEL_RS_OPER;
  changedEntry_ = e;
  return true;
}

void ServiceGroupConfig::removeService(ShcRealServiceGroup& g, uint32_t id) {
  uint32_t count = g.count();
  uint8_t* first = g.bytes + shcgrp::kHeader;
  for (uint32_t i = 0; i < count;) {
    uint8_t* s = first + i * shcgrp::kService;
    if (get32(s, shcgrp::rs::kId) != id) {
      ++i;
      continue;
    }
    memmove(s, s + shcgrp::kService, (count - i - 1) * shcgrp::kService);
    --count;
    memset(first + count * shcgrp::kService, 0, shcgrp::kService);
  }
  put32(g.bytes, shcgrp::kCount, count);
}

// Files a new entry: it replaces the group's entry (which is released), and
// joins the tail of the list unless it records a deletion. False, nothing
// changed, when the index has no room for it.
bool ServiceGroupConfig::file(ShcRawGroupEntry* e, uint32_t operation) {
  e->operation = operation;
  shc_debug(0x1, "ServiceGroupConfig::AddGroupListEntry: sgptr: %08x, action: %d, %s\n",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e)), operation, shc_CfgOperationToName(operation));
  uint32_t id = e->shcRealServiceGroup.group();
  e->filed = ++filings_;
  if (operation == SHC_DELETE_OPER) {
    unlink(SearchForServiceGroup(id));
  } else {
    // The indexes' slots are had before anything changes, so a refusal loses nothing.
    Index::iterator slot;
    const char* profile = e->shcRealServiceGroup.profile();
    try {
      byProfile_[sys::string(profile)].emplace(e->filed, e);
    } catch (const std::bad_alloc&) {
      forgetProfile(e);
      freeEntry(e);
      return false;
    }
    try {
      slot = index_.emplace(id, nullptr).first;
    } catch (const std::bad_alloc&) {
      forgetProfile(e);
      freeEntry(e);
      return false;
    }
    ShcRawGroupEntry* old = slot->second;
    slot->second = e;
    unlink(old);
  }
  freeEntry(detached_);
  detached_ = nullptr;
  if (operation == SHC_DELETE_OPER) {
    detached_ = e;
  } else {
    e->prev = serviceGroupListTail_;
    e->next = nullptr;
    if (serviceGroupListTail_)
      serviceGroupListTail_->next = e;
    else
      serviceGroupListHead_ = e;
    serviceGroupListTail_ = e;
  }
  changedEntry_ = e;
  return true;
}

void ServiceGroupConfig::unlink(ShcRawGroupEntry* e) {
  if (!e) return;
  if (e->prev)
    e->prev->next = e->next;
  else
    serviceGroupListHead_ = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    serviceGroupListTail_ = e->prev;
  if (changedEntry_ == e) changedEntry_ = nullptr;
  auto it = index_.find(e->shcRealServiceGroup.group());
  if (it != index_.end() && it->second == e) index_.erase(it);
  forgetProfile(e);
  freeEntry(e);
}

ShcRawGroupEntry* ServiceGroupConfig::SearchForServiceGroup(uint32_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

ShcRawGroupEntry* ServiceGroupConfig::SearchForServiceGroup(const ShcRawGroupEntry* after,
                                                             const char* profileName) const {
  if (!profileName) return nullptr;
  auto bucket = byProfile_.find(std::string_view(profileName));
  if (bucket == byProfile_.end()) return nullptr;
  auto it = after ? bucket->second.upper_bound(after->filed) : bucket->second.begin();
  return it == bucket->second.end() ? nullptr : it->second;
}

void ServiceGroupConfig::forgetProfile(const ShcRawGroupEntry* e) {
  auto bucket = byProfile_.find(std::string_view(e->shcRealServiceGroup.profile()));
  if (bucket == byProfile_.end()) return;
  bucket->second.erase(e->filed);
  if (bucket->second.empty()) byProfile_.erase(bucket);
}

uint32_t ServiceGroupConfig::ClearList() {
  changedEntry_ = nullptr;
  return 1;
}

uint32_t ServiceGroupConfig::size() const { return static_cast<uint32_t>(index_.size()); }
