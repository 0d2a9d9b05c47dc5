// The TLV payload of management signals and the one class that writes and
// reads it.
//
// Entry: u32 tag (low 24 bits; the top byte written 0, ignored when compared),
// u32 length of the value without padding, the value padded with zeros to a
// multiple of 4. An entry that received more than one item is a list value:
// u32 count, then per item {u32 length, bytes padded to 4}, the entry's length
// then counting all of it. The header's payload length counts every byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "embmgt/smf_signal.h"

namespace smf {

// Reserved tags; field n of a table has tag 0x100 + n.
enum : uint32_t {
  TAG_TABLE_NAME = 1,   // NUL-terminated, NUL included
  TAG_MESSAGE_ID = 2,   // u32
  TAG_REGISTRATION = 3,
  TAG_FIELD_ERROR = 9,  // u32 ordinal of a field in error
  TAG_QUESTION = 18,
  TAG_QUERY = 21,       // the encoded entries of a walk filter, as one value
  TAG_TICKS = 23,       // u32 ticks since the agent started
  TAG_TIMESTAMP = 24,   // u64 microseconds
  TAG_ROW_COUNT = 25,   // u32
  TAG_FIELD = 0x100,
};
constexpr uint32_t kTagMask = 0x00FFFFFF;

// Question flags.
enum : uint16_t {
  Q_OPTION_1 = 0x8000,
  Q_OPTION_2 = 0x4000,
  Q_CONFIRM = 0x2000,   // yes/no confirmation
  Q_ANSWERED = 0x1000,  // set by the management application in the repeated request
};
constexpr uint32_t kQPropsSize = 8;
// Only entries of at least this length are ever matched as answers.
constexpr uint32_t kMinAnswerLength = 12;

constexpr uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace smf

// The fixed part of a question entry (8 bytes on the wire, big-endian).
struct smf_qprops_t {
  uint16_t flags = 0;
  uint16_t prompt_length = 0;  // of the export-password prompt, else 0
  uint8_t msgid = 0;
  uint8_t reason = 0;
  uint16_t table_id = 0;       // 0 for the export-password prompt
};

// Types the management schema adds to the ordinary ones. Each travels as a
// fixed-size item (sizes in the codecs).
struct smf_MacAddress_t {
  uint8_t addr[6];
  bool operator==(const smf_MacAddress_t&) const = default;
};
struct smf_UdpAddress_t {
  uint32_t address;
  uint32_t port;
  bool operator==(const smf_UdpAddress_t&) const = default;
};
struct smf_ConnIfIndex_t {
  uint32_t ifIndex;
  uint32_t connIndex;
  bool operator==(const smf_ConnIfIndex_t&) const = default;
};

class smf_SignalBuffer {
 public:
  // No signal: a new owned, zero-filled 120-byte signal 0xA00 to write into.
  // A signal with copy: an owned copy of it. Without copy: wraps the caller's
  // signal for reading; the caller keeps it. The cursor is on the first entry.
  explicit smf_SignalBuffer(smf_Signal_t* sig = nullptr, bool copy = false);
  // A new owned signal 0xA00 with room for `payload` bytes of entries (at least
  // the 120 bytes of a new buffer), so entries of that size never grow it; its
  // header zero, its payload written by the entries only.
  explicit smf_SignalBuffer(uint32_t payload);
  ~smf_SignalBuffer();
  smf_SignalBuffer(const smf_SignalBuffer&) = delete;
  smf_SignalBuffer& operator=(const smf_SignalBuffer&) = delete;

  // Neither past the end nor without a signal.
  bool good() const { return !(state_ & (kEnd | kNoSignal)); }

  // ---- writing ------------------------------------------------------------------------
  // Closes the current entry and opens one with this tag; false when no room.
  bool putTag(uint32_t tag);
  // Closes the current entry; nothing while the payload is empty.
  void next();
  bool cannotfit(uint32_t n) const;
  // The current entry's value length (written into it for a list).
  uint32_t set_fieldlength();
  // Grows the writable space by n bytes beyond the cursor.
  bool resize(uint32_t n);
  // Appends one item to the current entry.
  bool put(uint32_t length, const void* bytes);
  // One item: bytes1 padded to 4, then bytes2.
  bool put(uint32_t length1, const void* bytes1, uint32_t length2, const void* bytes2);
  bool put(bool v);
  bool put(int v);
  bool put(unsigned int v);
  bool put(unsigned long v);
  bool put(unsigned long long v);
  bool put(double v);
  bool put(const tm& v);
  bool put(const smf_MacAddress_t& v);
  bool put(const smf_UdpAddress_t& v);
  bool put(const smf_ConnIfIndex_t& v);
  // The encoded length of a fixed-size item of the type.
  static constexpr uint32_t itemLength(bool) { return 1; }
  static constexpr uint32_t itemLength(int) { return 4; }
  static constexpr uint32_t itemLength(unsigned int) { return 4; }
  static constexpr uint32_t itemLength(unsigned long) { return 4; }
  static constexpr uint32_t itemLength(unsigned long long) { return 8; }
  static constexpr uint32_t itemLength(double) { return 8; }
  static constexpr uint32_t itemLength(const tm&) { return 36; }
  static constexpr uint32_t itemLength(const smf_MacAddress_t&) { return 6; }
  static constexpr uint32_t itemLength(const smf_UdpAddress_t&) { return 8; }
  static constexpr uint32_t itemLength(const smf_ConnIfIndex_t&) { return 8; }
  // Payload bytes of one item of `length` bytes: its length word and its value padded to 4.
  static constexpr uint32_t itemSize(uint32_t length) { return 4 + smf::pad4(length); }
  // Appends a question entry (tag 18): properties, answer, second string, prompt.
  bool putQuestion(const smf_qprops_t& props, const char* answer, const char* second, const char* prompt);

  // ---- reading --------------------------------------------------------------------------
  // From the current entry forward to the first entry with the tag; false and
  // the cursor unchanged when there is none before the end.
  bool seek(uint32_t tag);
  // The current item when its length is the type's encoded size exactly.
  bool getValue(bool& v);
  bool getValue(int& v);
  bool getValue(unsigned int& v);
  bool getValue(unsigned long& v);
  bool getValue(unsigned long long& v);
  bool getValue(double& v);
  bool getValue(tm& v);
  bool getValue(smf_MacAddress_t& v);
  bool getValue(smf_UdpAddress_t& v);
  bool getValue(smf_ConnIfIndex_t& v);
  // The current item's length and bytes (inside the signal, valid while it lives).
  bool getValue(uint32_t& length, const uint8_t*& value);
  // The item count of the current entry taken as a list; arms nextEntry to step
  // to the first item. All-ones when not good() or the entry holds no count.
  uint32_t getNumEntries();
  // To the first item after getNumEntries, else to the item after the current
  // one; false when there is no further item in the entry.
  bool nextEntry();
  // Closes the entry, fixes the size to 76 + payload length (a heap-backed
  // signal keeps 4 more) and hands the signal over to the caller; null when
  // there is none.
  smf_Signal_t* signalBuffer();

  // The signal being worked on (still owned by the buffer when it owns it).
  smf_Signal_t* signal() const { return sig_; }

  // An answered question in any entry 18 of at least 12 bytes: with a prompt,
  // the one whose prompt equals it, else the one whose table and message id
  // equal those of props. Copies its properties into props and its answer.
  static bool findq(smf_Signal_t* sig, smf_qprops_t& props, std::string& answer, const char* prompt);
  // The first entry with the tag, when it holds exactly a u32.
  static bool getValue(smf_Signal_t* sig, uint32_t tag, uint32_t& value);

 private:
  static constexpr uint8_t kEnd = 1, kNoSignal = 2;
  static constexpr uint32_t kEntryHeader = 8;  // tag and length
  static constexpr uint32_t kGrowth = 36;      // by which a typed put grows the signal

  void start_reading();
  bool skip();  // to the entry after the current one
  void create(uint32_t size);
  uint32_t close();
  bool make_room(uint32_t n, uint32_t grow);
  uint8_t* put_item(uint32_t length, uint32_t grow);
  const uint8_t* item(uint32_t& length) const;
  const uint8_t* get_fixed(uint32_t length) const;
  uint32_t entry_end() const;  // of the current entry, within the payload
  uint32_t payload_end() const { return smf::kHeaderSize + smf::payload_length(sig_); }

  uint8_t state_ = 0;
  bool owned_ = false;
  bool writing_ = false;
  bool open_ = false;        // an entry is open for writing
  bool list_armed_ = false;
  bool secret_ = false;      // holds an answer to a password prompt
  smf_Signal_t* sig_ = nullptr;
  // Offsets from the start of the signal.
  uint32_t limit_ = 0;       // writing: end of the writable space; reading: end of the payload
  uint32_t tag_pos_ = 0;     // the current entry's tag
  uint32_t end_ = 0;         // reading: the current entry's end, within the payload
  uint32_t next_ = 0;        // reading: the entry after the one seek checked (all ones: none), 0 unknown
  uint32_t item_pos_ = 0;    // the current item's length word
  uint32_t value_pos_ = 0;   // the current item's value
  uint32_t items_ = 0;       // items put into the open entry
};

// ---- the hot paths, inline ----------------------------------------------------------------

inline bool smf_SignalBuffer::make_room(uint32_t n, uint32_t grow) {
  // Only a buffer that holds its own signal writes.
  if (!writing_) return false;
  bool fits = value_pos_ <= limit_ && n <= limit_ - value_pos_;
  if (!fits && !resize(std::max(n, grow))) return false;
  state_ &= static_cast<uint8_t>(~kEnd);
  return true;
}

// Opens one item of `length` bytes in the current entry and returns where its
// value goes: its padding and the next item's length word are already zero.
inline uint8_t* smf_SignalBuffer::put_item(uint32_t length, uint32_t grow) {
  if (!open_ || length > UINT32_MAX - 8) return nullptr;
  uint32_t padded = smf::pad4(length);
  // Room for the padded item and the next item's length word.
  if (!make_room(padded + 4, grow)) return nullptr;
  uint8_t* b = smf::bytes(sig_);
  uint32_t at = value_pos_;
  if (padded) ose::wire::put32(b, at + padded - 4, 0);
  ose::wire::put32(b, at + padded, 0);
  ose::wire::put32(b, item_pos_, length);
  ++items_;
  item_pos_ = at + padded;
  value_pos_ = item_pos_ + 4;
  return b + at;
}

inline bool smf_SignalBuffer::put(uint32_t length, const void* data) {
  uint8_t* v = put_item(length, 0);
  if (v && length) memcpy(v, data, length);
  return v != nullptr;
}

inline bool smf_SignalBuffer::put(bool v) {
  uint8_t* p = put_item(1, kGrowth);
  if (p) *p = v ? 1 : 0;
  return p != nullptr;
}

inline bool smf_SignalBuffer::put(unsigned int v) {
  uint8_t* p = put_item(4, kGrowth);
  if (p) ose::wire::put32(p, 0, v);
  return p != nullptr;
}

// While reading, every cursor lies within the payload: limit_ - cursor does not wrap.
inline uint32_t smf_SignalBuffer::entry_end() const {
  if (tag_pos_ > limit_ || limit_ - tag_pos_ < kEntryHeader) return tag_pos_;
  uint32_t room = limit_ - tag_pos_ - kEntryHeader;
  return tag_pos_ + kEntryHeader + std::min(ose::wire::get32(smf::bytes(sig_), tag_pos_ + 4), room);
}

// The current item's value and length, when the item lies within its entry.
inline const uint8_t* smf_SignalBuffer::item(uint32_t& length) const {
  if (!good() || writing_) return nullptr;
  if (item_pos_ > end_ || end_ - item_pos_ < 4) return nullptr;
  uint32_t len = ose::wire::get32(smf::bytes(sig_), item_pos_);
  if (len > end_ - item_pos_ - 4) return nullptr;
  length = len;
  return smf::bytes(sig_) + item_pos_ + 4;
}

inline bool smf_SignalBuffer::getValue(uint32_t& length, const uint8_t*& value) {
  const uint8_t* v = item(length);
  if (v) value = v;
  return v != nullptr;
}

// The current item's value when its length is exactly that of the type.
inline const uint8_t* smf_SignalBuffer::get_fixed(uint32_t length) const {
  uint32_t len;
  const uint8_t* v = item(len);
  return v && len == length ? v : nullptr;
}

inline bool smf_SignalBuffer::getValue(bool& v) {
  const uint8_t* p = get_fixed(1);
  if (p) v = *p != 0;
  return p != nullptr;
}

inline bool smf_SignalBuffer::getValue(unsigned int& v) {
  const uint8_t* p = get_fixed(4);
  if (p) v = ose::wire::get32(p, 0);
  return p != nullptr;
}

inline bool smf_SignalBuffer::put(int v) { return put(static_cast<unsigned int>(v)); }

inline bool smf_SignalBuffer::put(unsigned long v) { return put(static_cast<unsigned int>(v)); }

inline bool smf_SignalBuffer::getValue(int& v) {
  unsigned int u;
  if (!getValue(u)) return false;
  v = static_cast<int>(u);
  return true;
}

inline bool smf_SignalBuffer::getValue(unsigned long& v) {
  unsigned int u;
  if (!getValue(u)) return false;
  v = u;
  return true;
}

[[gnu::always_inline]] inline bool smf_SignalBuffer::seek(uint32_t tag) {
  if (!good() || writing_) return false;
  const uint8_t* b = smf::bytes(sig_);
  uint32_t pos = tag_pos_;
  if (next_) {
    // The current entry was checked when seek came to it.
    if (((ose::wire::get32(b, pos) ^ tag) & smf::kTagMask) == 0) {
      item_pos_ = pos + 4;
      value_pos_ = pos + kEntryHeader;
      list_armed_ = false;
      return true;
    }
    pos = next_;
  }
  while (pos <= limit_ && limit_ - pos >= kEntryHeader) {
    uint32_t room = limit_ - pos - kEntryHeader;
    uint32_t len = ose::wire::get32(b, pos + 4);
    if (len > room) return false;  // an entry that overruns the payload
    if (((ose::wire::get32(b, pos) ^ tag) & smf::kTagMask) == 0) {
      tag_pos_ = pos;
      end_ = pos + kEntryHeader + len;
      next_ = smf::pad4(len) <= room ? pos + kEntryHeader + smf::pad4(len) : UINT32_MAX;
      item_pos_ = pos + 4;
      value_pos_ = pos + kEntryHeader;
      list_armed_ = false;
      return true;
    }
    if (smf::pad4(len) > room) return false;
    pos += kEntryHeader + smf::pad4(len);
  }
  return false;
}

inline uint32_t smf_SignalBuffer::getNumEntries() {
  if (!good() || writing_) return 0xFFFFFFFF;
  // The count: the first word of the entry's value.
  if (end_ < tag_pos_ || end_ - tag_pos_ < kEntryHeader + 4) return 0xFFFFFFFF;
  list_armed_ = true;
  return ose::wire::get32(smf::bytes(sig_), tag_pos_ + kEntryHeader);
}

inline bool smf_SignalBuffer::nextEntry() {
  if (!good() || writing_) return false;
  uint32_t item;
  if (list_armed_) {
    list_armed_ = false;
    item = tag_pos_ + kEntryHeader + 4;
  } else {
    uint32_t len = value_pos_ <= limit_ ? ose::wire::get32(smf::bytes(sig_), item_pos_) : 0;
    if (value_pos_ > limit_ || len > limit_ - value_pos_) {
      state_ |= kEnd;
      return false;
    }
    item = value_pos_ + smf::pad4(len);
  }
  if (item > limit_ || limit_ - item < 4) {
    state_ |= kEnd;
    return false;
  }
  if (item > end_ || end_ - item < 4) return false;
  item_pos_ = item;
  value_pos_ = item_pos_ + 4;
  return true;
}

inline bool smf_SignalBuffer::put(unsigned long long v) {
  uint8_t* p = put_item(8, kGrowth);
  if (p) ose::wire::put64(p, 0, v);
  return p != nullptr;
}

inline bool smf_SignalBuffer::put(const smf_MacAddress_t& v) {
  uint8_t* p = put_item(6, kGrowth);
  if (p) memcpy(p, v.addr, 6);
  return p != nullptr;
}

inline bool smf_SignalBuffer::getValue(unsigned long long& v) {
  const uint8_t* p = get_fixed(8);
  if (p) v = ose::wire::get64(p, 0);
  return p != nullptr;
}

inline bool smf_SignalBuffer::getValue(smf_MacAddress_t& v) {
  const uint8_t* p = get_fixed(6);
  if (p) memcpy(v.addr, p, 6);
  return p != nullptr;
}
