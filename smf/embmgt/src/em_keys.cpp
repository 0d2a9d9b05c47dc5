#include "embmgt/em_keys.h"

#include <algorithm>
#include <cstring>

#include "embmgt/em_props.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get32;

namespace {

constexpr uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

// One entry of a list; false when none starts at off.
struct Entry {
  uint32_t tag, len;
  const uint8_t* value;
};
bool entry_at(const uint8_t* p, uint32_t size, uint32_t off, Entry* e) {
  if (off >= size || size - off < 8) return false;
  e->tag = get32(p, off);
  e->len = get32(p, off + 4);
  if (e->len > size - off - 8) e->len = size - off - 8;  // a value never reaches past the list
  e->value = p + off + 8;
  return true;
}
uint32_t after(uint32_t off, const Entry& e) { return off + 8 + pad4(e.len); }

}  // namespace

uint32_t em_scopeMask(const em_TableProps_t* props) {
  static constexpr uint32_t masks[4] = {0x0000, 0xFF00, 0x00FF, 0xFFFF};
  return masks[em_scope(props) & 3];
}

uint32_t getTlvLengthOfKeys(const em_TableProps_t* props, uint32_t length, const uint8_t* entries) {
  if (!entries || !props) return 0;
  uint32_t off = 0, end = 0;
  for (uint32_t taken = 0; taken < props->keyCount && off < length; ++taken) {
    Entry e;
    if (!entry_at(entries, length, off, &e) || e.tag != props->keyTags[taken]) break;
    end = off + 8 + e.len;
    off = after(off, e);
  }
  return end;
}

bool lessOfKeyFields(uint32_t alen, const uint8_t* a, uint32_t blen, const uint8_t* b) {
  bool has_a = a && alen, has_b = b && blen;
  if (!has_a) return false;
  if (!has_b) return true;
  uint32_t ao = 0, bo = 0;
  for (;;) {
    Entry ea, eb;
    if (!entry_at(a, alen, ao, &ea)) return false;
    if (!entry_at(b, blen, bo, &eb)) return true;
    if (ea.tag != eb.tag) return ea.tag < eb.tag;
    int c = std::memcmp(ea.value, eb.value, std::min(ea.len, eb.len));
    if (c) return c < 0;
    if (ea.len != eb.len) return ea.len < eb.len;
    ao = after(ao, ea);
    bo = after(bo, eb);
  }
}

em_TableKeys* em_TableKeys::newInstance(const em_TableProps_t* props, uint32_t length, const uint8_t* entries,
                                        bool copy) {
  if (!entries) return nullptr;
  uint32_t n = getTlvLengthOfKeys(props, length, entries);
  if (!copy) return new em_TableKeys(static_cast<uint16_t>(n), 0, entries);
  auto* block = static_cast<uint8_t*>(sys::malloc(n ? n : 1));
  if (!block) return nullptr;
  if (n) std::memcpy(block, entries, n);
  return new em_TableKeys(static_cast<uint16_t>(n), kOwnsEntries, block);
}

em_TableKeys* em_TableKeys::adopt(uint8_t* block, uint16_t length) {
  return new em_TableKeys(length, kOwnsEntries, block);
}

void em_TableKeys::drop(em_TableKeys* k) {
  if (k && --k->refs_ == 0) delete k;
}

em_TableKeys::~em_TableKeys() {
  if (flags_ & kOwnsEntries) sys::free(const_cast<uint8_t*>(entries_));
}

bool em_TableKeys::operator<(const em_TableKeys& o) const {
  return lessOfKeyFields(length_, entries_, o.length_, o.entries_);
}

bool em_TableKeys::operator==(const em_TableKeys& o) const {
  return length_ == o.length_ && (length_ == 0 || std::memcmp(entries_, o.entries_, length_) == 0);
}

bool em_TableKeys::keysMatch(const em_TableKeys& o) const {
  uint32_t ao = 0, bo = 0;
  for (;;) {
    Entry ea, eb;
    if (!entry_at(entries_, length_, ao, &ea) || !entry_at(o.entries_, o.length_, bo, &eb)) return true;
    if (ea.tag < eb.tag) {
      ao = after(ao, ea);
    } else if (eb.tag < ea.tag) {
      bo = after(bo, eb);
    } else {
      if (ea.len != eb.len || std::memcmp(ea.value, eb.value, ea.len) != 0) return false;
      ao = after(ao, ea);
      bo = after(bo, eb);
    }
  }
}

em_RegKey::em_RegKey(uint32_t maskedSubRealm, em_RegType_t t, uint32_t idx, em_TableKeys* k, uint32_t st,
                     bool opt)
    : subRealm(maskedSubRealm),
      subscriber(static_cast<uint8_t>(maskedSubRealm >> 8)),
      realm(static_cast<uint8_t>(maskedSubRealm)),
      type(t),
      index(idx),
      keys(k),
      state(st),
      option(opt) {
  if (keys) keys->take();
}

em_RegKey::em_RegKey(const em_RegKey& o) { *this = o; }

em_RegKey& em_RegKey::operator=(const em_RegKey& o) {
  if (this == &o) return *this;
  if (o.keys) o.keys->take();
  em_TableKeys::drop(keys);
  subRealm = o.subRealm;
  subscriber = o.subscriber;
  realm = o.realm;
  type = o.type;
  index = o.index;
  keys = o.keys;
  state = o.state;
  option = o.option;
  return *this;
}

em_RegKey::~em_RegKey() { em_TableKeys::drop(keys); }

bool em_RegKey::operator==(const em_RegKey& o) const {
  if (subRealm != o.subRealm || type != o.type || index != o.index) return false;
  if (!hasEntries() || !o.hasEntries()) return !hasEntries() && !o.hasEntries();
  return *keys == *o.keys;
}

bool em_RegKey::keysMatch(const em_RegKey& o) const {
  if (index != o.index) return false;
  if (subscriber != o.subscriber && subscriber != 0xFE && o.subscriber != 0xFE) return false;
  if (realm != o.realm && realm != 1 && o.realm != 1) return false;
  if (!hasEntries() || !o.hasEntries()) return true;
  return keys->keysMatch(*o.keys);
}

bool operator<(const em_RegKey& a, const em_RegKey& b) {
  if (a.index != b.index) return a.index < b.index;
  if (a.type != b.type) return a.type < b.type;
  if (a.subscriber != b.subscriber) return a.subscriber < b.subscriber;
  if (a.realm != b.realm) {
    if (a.realm == 1) return false;  // the all-realm registration comes last
    if (b.realm == 1) return true;
    return a.realm < b.realm;
  }
  bool ea = a.hasEntries(), eb = b.hasEntries();
  if (ea != eb) return ea;
  if (!ea) return false;
  return *a.keys < *b.keys;
}
