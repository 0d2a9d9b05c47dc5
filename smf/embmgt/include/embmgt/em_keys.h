// Registration keys: which rows of a table a registration serves, their order
// in the agent's registration map and the match of a request against them.
// Key fields are TLV entries: u32 tag, u32 length, the value padded to 4.
#pragma once

#include <cstdint>

struct em_TableProps_t;

enum em_RegType_t : int32_t { em_Owner = 0, em_Observer = 1 };

// The sub-realm mask of a table scope (bits 7-6 of the properties' flags).
uint32_t em_scopeMask(const em_TableProps_t* props);

// Byte length of the leading entries whose tags are the table's key tags in
// order, up to the end of the last one's value (without its pad bytes).
uint32_t getTlvLengthOfKeys(const em_TableProps_t* props, uint32_t length, const uint8_t* entries);

// Order of two lists of key entries: tag, then value bytes; a list that
// extends another sorts before it.
bool lessOfKeyFields(uint32_t alen, const uint8_t* a, uint32_t blen, const uint8_t* b);

// A reference-counted view of key entries. Holders take and drop references;
// the last drop deletes it, freeing the bytes first when it owns them.
class em_TableKeys {
 public:
  static constexpr uint16_t kOwnsEntries = 0x8000;

  // Count 0; none for null entries or when a copy cannot be had.
  static em_TableKeys* newInstance(const em_TableProps_t* props, uint32_t length, const uint8_t* entries,
                                   bool copy);
  // Takes over a heap block (sys::malloc) of `length` bytes.
  static em_TableKeys* adopt(uint8_t* block, uint16_t length);

  void take() { ++refs_; }
  static void drop(em_TableKeys* k);

  uint16_t length() const { return length_; }
  const uint8_t* entries() const { return entries_; }
  uint32_t refs() const { return refs_; }

  bool operator<(const em_TableKeys& o) const;
  bool operator==(const em_TableKeys& o) const;
  bool keysMatch(const em_TableKeys& o) const;

  em_TableKeys(const em_TableKeys&) = delete;
  em_TableKeys& operator=(const em_TableKeys&) = delete;

 private:
  em_TableKeys(uint16_t length, uint16_t flags, const uint8_t* entries)
      : length_(length), flags_(flags), entries_(entries) {}
  ~em_TableKeys();

  uint32_t refs_ = 0;
  uint16_t length_;
  uint16_t flags_;
  const uint8_t* entries_;
};

// Registration states.
enum : uint32_t {
  em_RegNew = 1,
  em_RegSent = 2,
  em_RegRegistered = 3,
  em_RegFailed = 4,
  em_RegToReregister = 5,
  em_RegResent = 6,
  em_RegReregistered = 7,
};

struct em_RegKey {
  uint32_t subRealm = 0;  // masked by the table's scope
  uint8_t subscriber = 0;
  uint8_t realm = 0;
  em_RegType_t type = em_Owner;
  uint32_t index = 0;
  em_TableKeys* keys = nullptr;  // shared by reference
  mutable uint32_t state = em_RegNew;  // takes no part in the order
  uint8_t option = 0;

  em_RegKey() = default;
  em_RegKey(uint32_t maskedSubRealm, em_RegType_t t, uint32_t idx, em_TableKeys* k, uint32_t st = em_RegNew,
            bool opt = false);
  em_RegKey(const em_RegKey& o);
  em_RegKey& operator=(const em_RegKey& o);
  ~em_RegKey();

  uint32_t keysLength() const { return keys ? keys->length() : 0; }
  bool hasEntries() const { return keysLength() != 0; }
  bool operator==(const em_RegKey& o) const;
  // The request-to-registration match; the type is not compared.
  bool keysMatch(const em_RegKey& o) const;
};

bool operator<(const em_RegKey& a, const em_RegKey& b);
