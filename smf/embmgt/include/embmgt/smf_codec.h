// Typed field values of management rows and their codecs: toSignal appends a
// value as the items of the buffer's current entry, fromSignal reads it back
// from the current entry. Generated table classes call one codec per field.
//
// Item lengths: bool 1; int, unsigned int, unsigned long, enumerations 4;
// unsigned long long and double 8; tm 36; smf_MacAddress_t 6;
// smf_UdpAddress_t and smf_ConnIfIndex_t 8; std::string its characters and a
// NUL; std::vector<unsigned char> its bytes; std::vector<unsigned int> 4 per
// word; smf_NamedIndex_t 4 + name + NUL. std::list of unsigned int, int, an
// enumeration, std::string or smf_NamedIndex_t is a list value: the count,
// then one item per element.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "embmgt/smf_signal_buffer.h"

// An index that may also carry a name. Copies share one heap copy of the name,
// freed when its last holder lets it go.
struct smf_NamedIndex_t {
  static constexpr uint32_t kUnset = 0xFFFFFFFF;
  static const char nullname[];  // the empty name of an unnamed index on the wire

  uint32_t index = kUnset;

  smf_NamedIndex_t() = default;
  explicit smf_NamedIndex_t(uint32_t i) : index(i) {}
  smf_NamedIndex_t(const smf_NamedIndex_t& o) { *this = o; }
  smf_NamedIndex_t& operator=(const smf_NamedIndex_t& o);
  ~smf_NamedIndex_t() { cleanup(); }

  // A fresh copy of the text as name (none for null), the index unset; false
  // when memory fails.
  bool setName(const char* text);
  // A copy of length bytes as name (a NUL is added).
  bool setName(const char* text, uint32_t length);
  void cleanup();
  const char* name() const;  // null when unnamed
  bool named() const { return name_ != nullptr; }

  // By name only: unnamed before named, named byte-wise.
  bool operator<(const smf_NamedIndex_t& o) const;
  bool operator==(const smf_NamedIndex_t& o) const;
  bool operator==(const char* text) const;

 private:
  uint8_t* name_ = nullptr;  // u32 reference count, then the text
};

template <class T>
struct smf_codec;

template <class T>
bool toSignal(const T& value, smf_SignalBuffer& buf) {
  if constexpr (std::is_enum_v<T>) return buf.put(static_cast<int>(value));
  else return smf_codec<T>::to(value, buf);
}

// The payload bytes of the value's items as toSignal puts them.
template <class T>
uint32_t itemsSize(const T& value) {
  if constexpr (std::is_enum_v<T>) return smf_SignalBuffer::itemSize(4);
  else return smf_codec<T>::size(value);
}

namespace smf {
// The payload bytes of the value's entry: its tag and its items. A writer that
// sizes its buffer from its fields never grows it.
template <class T>
uint32_t fieldSize(const T& value) {
  return 4 + itemsSize(value);
}
}  // namespace smf

template <class T>
bool fromSignal(T& value, smf_SignalBuffer& buf) {
  if constexpr (std::is_enum_v<T>) {
    int v;
    if (!buf.getValue(v)) return false;
    value = static_cast<T>(v);
    return true;
  } else {
    return smf_codec<T>::from(value, buf);
  }
}

// The fixed-size types: the buffer's typed put and getValue.
template <class T>
struct smf_codec {
  static uint32_t size(const T& v) { return smf_SignalBuffer::itemSize(smf_SignalBuffer::itemLength(v)); }
  static bool to(const T& v, smf_SignalBuffer& b) { return b.put(v); }
  static bool from(T& v, smf_SignalBuffer& b) { return b.getValue(v); }
};

template <>
struct smf_codec<std::string> {
  static uint32_t size(const std::string& v) { return smf_SignalBuffer::itemSize(static_cast<uint32_t>(v.size() + 1)); }
  static bool to(const std::string& v, smf_SignalBuffer& b);
  static bool from(std::string& v, smf_SignalBuffer& b);
};
template <>
struct smf_codec<std::vector<unsigned char>> {
  static uint32_t size(const std::vector<unsigned char>& v) {
    return smf_SignalBuffer::itemSize(static_cast<uint32_t>(v.size()));
  }
  static bool to(const std::vector<unsigned char>& v, smf_SignalBuffer& b);
  static bool from(std::vector<unsigned char>& v, smf_SignalBuffer& b);
};
template <>
struct smf_codec<std::vector<unsigned int>> {
  static uint32_t size(const std::vector<unsigned int>& v) {
    return smf_SignalBuffer::itemSize(static_cast<uint32_t>(4 * v.size()));
  }
  static bool to(const std::vector<unsigned int>& v, smf_SignalBuffer& b);
  static bool from(std::vector<unsigned int>& v, smf_SignalBuffer& b);
};
template <>
struct smf_codec<smf_NamedIndex_t> {
  static uint32_t size(const smf_NamedIndex_t& v) {
    return smf_SignalBuffer::itemSize(4 + static_cast<uint32_t>(std::strlen(v.named() ? v.name() : v.nullname) + 1));
  }
  static bool to(const smf_NamedIndex_t& v, smf_SignalBuffer& b);
  static bool from(smf_NamedIndex_t& v, smf_SignalBuffer& b);
};

// Lists: the count, then each element; decoding stops early with success when
// the entry runs out of items, and fails at an element that does not decode,
// keeping the elements read so far.
template <class T>
struct smf_codec<std::list<T>> {
  static_assert(std::is_same_v<T, unsigned int> || std::is_same_v<T, int> || std::is_enum_v<T> ||
                    std::is_same_v<T, std::string> || std::is_same_v<T, smf_NamedIndex_t>,
                "lists hold unsigned int, int, enumerations, text or named indexes");
  static uint32_t size(const std::list<T>& v) {
    uint32_t n = smf_SignalBuffer::itemSize(4);
    for (const T& e : v) n += itemsSize(e);
    return n;
  }
  static bool to(const std::list<T>& v, smf_SignalBuffer& b) {
    if (!b.put(static_cast<unsigned int>(v.size()))) return false;
    for (const T& e : v)
      if (!toSignal(e, b)) return false;
    return true;
  }
  static bool from(std::list<T>& v, smf_SignalBuffer& b) {
    v.clear();
    uint32_t n = b.getNumEntries();
    if (n == 0xFFFFFFFF) return false;
    for (uint32_t i = 0; i < n && b.nextEntry(); ++i) {
      T e{};
      if (!fromSignal(e, b)) return false;
      v.push_back(e);
    }
    return true;
  }
};
