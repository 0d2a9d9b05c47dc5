// Field codecs of the variable-length types and the named index.
#include "embmgt/smf_codec.h"

#include <cstring>

#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::put32;

const char smf_NamedIndex_t::nullname[] = "";

// ---- smf_NamedIndex_t ------------------------------------------------------------------------

namespace {
constexpr uint32_t kRefCount = 4;  // the name block's prefix
}

smf_NamedIndex_t& smf_NamedIndex_t::operator=(const smf_NamedIndex_t& o) {
  if (this == &o) return *this;
  if (o.name_) put32(o.name_, 0, get32(o.name_, 0) + 1);
  cleanup();
  index = o.index;
  name_ = o.name_;
  return *this;
}

void smf_NamedIndex_t::cleanup() {
  if (!name_) return;
  uint32_t refs = get32(name_, 0);
  if (refs <= 1) sys::free(name_);
  else put32(name_, 0, refs - 1);
  name_ = nullptr;
}

bool smf_NamedIndex_t::setName(const char* text, uint32_t length) {
  cleanup();
  index = kUnset;
  if (!text) return true;
  auto* b = static_cast<uint8_t*>(sys::malloc(size_t{kRefCount} + length + 1));
  if (!b) return false;
  put32(b, 0, 1);
  memcpy(b + kRefCount, text, length);
  b[kRefCount + length] = 0;
  name_ = b;
  return true;
}

bool smf_NamedIndex_t::setName(const char* text) {
  return setName(text, text ? static_cast<uint32_t>(strlen(text)) : 0);
}

const char* smf_NamedIndex_t::name() const {
  return name_ ? reinterpret_cast<const char*>(name_ + kRefCount) : nullptr;
}

bool smf_NamedIndex_t::operator<(const smf_NamedIndex_t& o) const {
  if (!name_ || !o.name_) return !name_ && o.name_;
  return strcmp(name(), o.name()) < 0;
}

bool smf_NamedIndex_t::operator==(const smf_NamedIndex_t& o) const {
  if (index != kUnset && index == o.index) return true;
  if (name_ && o.name_) return strcmp(name(), o.name()) == 0;
  return index == o.index || (!name_ && !o.name_);
}

bool smf_NamedIndex_t::operator==(const char* text) const {
  if (!name_ || !text) return !name_ && !text;
  return strcmp(name(), text) == 0;
}

// ---- codecs ------------------------------------------------------------------------------------

bool smf_codec<std::string>::to(const std::string& v, smf_SignalBuffer& b) {
  return b.put(static_cast<uint32_t>(v.size() + 1), v.c_str());
}

bool smf_codec<std::string>::from(std::string& v, smf_SignalBuffer& b) {
  uint32_t len;
  const uint8_t* p;
  if (!b.getValue(len, p)) return false;
  const void* nul = memchr(p, 0, len);
  v.assign(reinterpret_cast<const char*>(p), nul ? static_cast<const uint8_t*>(nul) - p : len);
  return true;
}

bool smf_codec<std::vector<unsigned char>>::to(const std::vector<unsigned char>& v, smf_SignalBuffer& b) {
  return b.put(static_cast<uint32_t>(v.size()), v.data());
}

bool smf_codec<std::vector<unsigned char>>::from(std::vector<unsigned char>& v, smf_SignalBuffer& b) {
  v.clear();
  uint32_t len;
  const uint8_t* p;
  if (!b.getValue(len, p)) return false;
  v.assign(p, p + len);
  return true;
}

bool smf_codec<std::vector<unsigned int>>::to(const std::vector<unsigned int>& v, smf_SignalBuffer& b) {
  std::vector<uint8_t> wire(4 * v.size());
  for (size_t i = 0; i < v.size(); ++i) put32(wire.data(), 4 * i, v[i]);
  return b.put(static_cast<uint32_t>(wire.size()), wire.data());
}

bool smf_codec<std::vector<unsigned int>>::from(std::vector<unsigned int>& v, smf_SignalBuffer& b) {
  v.clear();
  uint32_t len;
  const uint8_t* p;
  if (!b.getValue(len, p)) return false;
  v.reserve(len / 4);
  for (uint32_t i = 0; i + 4 <= len; i += 4) v.push_back(get32(p, i));
  return true;
}

bool smf_codec<smf_NamedIndex_t>::to(const smf_NamedIndex_t& v, smf_SignalBuffer& b) {
  uint8_t idx[4];
  put32(idx, 0, v.index);
  const char* name = v.named() ? v.name() : smf_NamedIndex_t::nullname;
  return b.put(4, idx, static_cast<uint32_t>(strlen(name) + 1), name);
}

bool smf_codec<smf_NamedIndex_t>::from(smf_NamedIndex_t& v, smf_SignalBuffer& b) {
  uint32_t len;
  const uint8_t* p;
  if (!b.getValue(len, p)) return false;
  if (len < 4) {
    // Nothing or a partial index: an unset index without name.
    v.cleanup();
    v.index = smf_NamedIndex_t::kUnset;
    return true;
  }
  uint32_t index = get32(p, 0);
  if (len == 4) {
    v.cleanup();
  } else {
    const char* text = reinterpret_cast<const char*>(p + 4);
    const void* nul = memchr(text, 0, len - 4);
    uint32_t n = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : len - 4;
    if (!v.setName(text, n)) return false;
  }
  v.index = index;
  return true;
}
