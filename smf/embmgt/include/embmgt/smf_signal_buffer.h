// The TLV payload of management signals and the one class that writes and
// reads it.
//
// Entry: u32 tag (low 24 bits; the top byte written 0, ignored when compared),
// u32 length of the value without padding, the value padded with zeros to a
// multiple of 4. An entry that received more than one item is a list value:
// u32 count, then per item {u32 length, bytes padded to 4}, the entry's length
// then counting all of it. The header's payload length counts every byte.
#pragma once

#include <cstdint>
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

  void start_reading();
  bool skip();  // to the entry after the current one
  bool make_room(uint32_t n, uint32_t grow);
  bool put_fixed(uint32_t length, const uint8_t* bytes);
  bool get_fixed(uint32_t length, uint8_t* out);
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
  uint32_t item_pos_ = 0;    // the current item's length word
  uint32_t value_pos_ = 0;   // the current item's value
  uint32_t items_ = 0;       // items put into the open entry
};
