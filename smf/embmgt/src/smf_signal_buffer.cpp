// The TLV writer and reader of management signals. Every cursor is an offset
// from the start of the signal, so growing into a new signal moves none of
// them. Reading never leaves the payload that the header announces, and a
// payload that runs past the signal is not read at all.
#include "embmgt/smf_signal_buffer.h"

#include <algorithm>
#include <cstring>

using namespace smf;
using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get64;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put64;

namespace {
constexpr uint32_t kInitialSize = 120;
constexpr uint32_t kGrowth = 36;
constexpr uint32_t kEntryHeader = 8;
constexpr uint32_t kTmFields = 9;
// Padding without wrap-around, for lengths read from a signal.
uint64_t padded(uint32_t n) { return (uint64_t{n} + 3) & ~uint64_t{3}; }
}  // namespace

smf_SignalBuffer::smf_SignalBuffer(smf_Signal_t* sig, bool copy) {
  if (!sig) {
    sig_ = smf_nalloc(kInitialSize, SIG_GET);
    if (!sig_) {
      state_ = kNoSignal | kEnd;
      return;
    }
    // Keep the heap marker smf_nalloc may have set; everything else is zero.
    uint16_t marker = flags(sig_) & FLAG_HEAP_BACKED;
    memset(bytes(sig_) + 4, 0, kInitialSize - 4);
    set_flags(sig_, marker);
    owned_ = true;
  } else if (copy) {
    uint32_t size = smf_sigsize(&sig);
    sig_ = smf_nalloc(size, sig_no(sig));
    if (!sig_) {
      state_ = kNoSignal | kEnd;
      return;
    }
    smf_sigcpy(sig_, sig, size);
    owned_ = true;
  } else {
    sig_ = sig;
  }
  start_reading();
}

smf_SignalBuffer::~smf_SignalBuffer() {
  if (!owned_ || (state_ & kNoSignal)) return;
  if (secret_) wipe_payload(sig_);
  smf_free_buf(&sig_);
}

void smf_SignalBuffer::start_reading() {
  uint32_t size = smf_sigsize(&sig_);
  tag_pos_ = kHeaderSize;
  item_pos_ = tag_pos_ + 4;
  value_pos_ = tag_pos_ + kEntryHeader;
  if (size < kHeaderSize || payload_length(sig_) > size - kHeaderSize) {
    // A header that announces more than the signal holds: nothing is read.
    state_ |= kEnd;
    limit_ = kHeaderSize;
    return;
  }
  if (payload_length(sig_) == 0) {
    // An empty payload of a signal we own is written into.
    state_ |= kEnd;
    writing_ = owned_;
    limit_ = size;
    return;
  }
  limit_ = payload_end();
}

// ---- writing ------------------------------------------------------------------------------

bool smf_SignalBuffer::cannotfit(uint32_t n) const { return uint64_t{value_pos_} + n > limit_; }

uint32_t smf_SignalBuffer::set_fieldlength() {
  uint32_t len = value_pos_ > tag_pos_ + kEntryHeader + 4 ? value_pos_ - tag_pos_ - kEntryHeader - 4 : 0;
  if (items_ > 1) put32(bytes(sig_), tag_pos_ + 4, len);
  return len;
}

void smf_SignalBuffer::next() {
  if (!open_ || state_ & kNoSignal) return;
  uint32_t len = set_fieldlength();
  set_payload_length(sig_, payload_length(sig_) + len);
  open_ = false;
  tag_pos_ += kEntryHeader + len;
  item_pos_ = tag_pos_ + 4;
  value_pos_ = tag_pos_ + kEntryHeader;
}

bool smf_SignalBuffer::resize(uint32_t n) {
  if (state_ & kNoSignal) return false;
  uint64_t want = uint64_t{std::max(value_pos_, limit_)} + n;
  if (want > UINT32_MAX) {
    state_ |= kEnd;
    return false;
  }
  auto size = static_cast<uint32_t>(want);
  if (!smf_set_sigsize(&sig_, size)) {
    // The old number keeps a heap-backed copy recognisable as one.
    smf_Signal_t* bigger = smf_nalloc(size, sig_no(sig_));
    if (!bigger) {
      state_ |= kEnd;
      return false;
    }
    smf_sigcpy(bigger, sig_, smf_sigsize(&sig_));
    if (secret_) wipe_payload(sig_);
    smf_free_buf(&sig_);
    sig_ = bigger;
  }
  limit_ = size;
  state_ &= static_cast<uint8_t>(~kEnd);
  return true;
}

bool smf_SignalBuffer::make_room(uint32_t n, uint32_t grow) {
  if ((state_ & kNoSignal) || !writing_) return false;
  if (cannotfit(n) && !resize(std::max(n, grow))) return false;
  state_ &= static_cast<uint8_t>(~kEnd);
  return true;
}

bool smf_SignalBuffer::putTag(uint32_t tag) {
  next();
  // Room for the tag, the length and a zero first value word.
  if (!make_room(4, kGrowth)) return false;
  uint8_t* b = bytes(sig_);
  put32(b, tag_pos_, tag & kTagMask);
  put32(b, tag_pos_ + 4, 0);
  put32(b, tag_pos_ + 8, 0);
  item_pos_ = tag_pos_ + 4;
  value_pos_ = tag_pos_ + kEntryHeader;
  items_ = 0;
  open_ = true;
  set_payload_length(sig_, payload_length(sig_) + kEntryHeader);
  return true;
}

bool smf_SignalBuffer::put(uint32_t length1, const void* bytes1, uint32_t length2, const void* bytes2) {
  if (!open_) return false;
  uint64_t total = length2 ? uint64_t{pad4(length1)} + length2 : length1;
  // Room for the padded item and the next item's length word.
  if (total > UINT32_MAX - 8 || !make_room(pad4(static_cast<uint32_t>(total)) + 4, 0)) return false;
  uint8_t* b = bytes(sig_);
  uint32_t at = value_pos_;
  uint32_t len = static_cast<uint32_t>(total);
  memset(b + at, 0, pad4(len) + 4);
  if (length1) memcpy(b + at, bytes1, length1);
  if (length2) memcpy(b + at + pad4(length1), bytes2, length2);
  put32(b, item_pos_, len);
  ++items_;
  item_pos_ = at + pad4(len);
  value_pos_ = item_pos_ + 4;
  return true;
}

bool smf_SignalBuffer::put(uint32_t length, const void* data) { return put(length, data, 0, nullptr); }

bool smf_SignalBuffer::put_fixed(uint32_t length, const uint8_t* data) {
  if (!open_ || !make_room(pad4(length) + 4, kGrowth)) return false;
  return put(length, data);
}

bool smf_SignalBuffer::put(bool v) {
  uint8_t b = v ? 1 : 0;
  return put_fixed(1, &b);
}
bool smf_SignalBuffer::put(unsigned int v) {
  uint8_t b[4];
  put32(b, 0, v);
  return put_fixed(4, b);
}
bool smf_SignalBuffer::put(int v) { return put(static_cast<unsigned int>(v)); }
bool smf_SignalBuffer::put(unsigned long v) { return put(static_cast<unsigned int>(v)); }
bool smf_SignalBuffer::put(unsigned long long v) {
  uint8_t b[8];
  put64(b, 0, v);
  return put_fixed(8, b);
}
bool smf_SignalBuffer::put(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  return put(static_cast<unsigned long long>(u));
}
bool smf_SignalBuffer::put(const tm& v) {
  const int f[kTmFields] = {v.tm_sec, v.tm_min, v.tm_hour, v.tm_mday, v.tm_mon,
                            v.tm_year, v.tm_wday, v.tm_yday, v.tm_isdst};
  uint8_t b[4 * kTmFields];
  for (uint32_t i = 0; i < kTmFields; ++i) put32(b, 4 * i, static_cast<uint32_t>(f[i]));
  return put_fixed(sizeof b, b);
}
bool smf_SignalBuffer::put(const smf_MacAddress_t& v) { return put_fixed(6, v.addr); }
bool smf_SignalBuffer::put(const smf_UdpAddress_t& v) {
  uint8_t b[8];
  put32(b, 0, v.address);
  put32(b, 4, v.port);
  return put_fixed(8, b);
}
bool smf_SignalBuffer::put(const smf_ConnIfIndex_t& v) {
  uint8_t b[8];
  put32(b, 0, v.ifIndex);
  put32(b, 4, v.connIndex);
  return put_fixed(8, b);
}

bool smf_SignalBuffer::putQuestion(const smf_qprops_t& props, const char* answer, const char* second,
                                   const char* prompt) {
  std::string v(kQPropsSize, '\0');
  v.reserve(kQPropsSize + 3 + (answer ? strlen(answer) : 0) + (second ? strlen(second) : 0) +
            (prompt ? strlen(prompt) : 0));
  auto* p = reinterpret_cast<uint8_t*>(v.data());
  put16(p, 0, props.flags);
  put16(p, 2, props.prompt_length);
  p[4] = props.msgid;
  p[5] = props.reason;
  put16(p, 6, props.table_id);
  // An answer to a prompt is a password: wiped wherever this buffer lets go of it.
  if (answer && *answer && prompt && *prompt) secret_ = true;
  for (const char* s : {answer, second, prompt}) {
    if (s) v += s;
    v += '\0';
  }
  bool ok = putTag(TAG_QUESTION) && put(static_cast<uint32_t>(v.size()), v.data());
  std::fill(v.begin(), v.end(), '\0');
  return ok;
}

smf_Signal_t* smf_SignalBuffer::signalBuffer() {
  if (state_ & kNoSignal) return nullptr;
  next();
  smf_Signal_t* s = sig_;
  // A heap-backed signal keeps the room past its payload that sending reads.
  uint32_t size = kHeaderSize + payload_length(s) + (mallocedsignal(s) ? kImageSlack : 0);
  if (size < smf_sigsize(&s)) smf_set_sigsize(&s, size);
  sig_ = s;
  state_ |= kNoSignal | kEnd;
  owned_ = false;
  writing_ = false;
  return s;
}

// ---- reading ------------------------------------------------------------------------------

uint32_t smf_SignalBuffer::entry_end() const {
  uint64_t end = uint64_t{tag_pos_} + kEntryHeader + get32(bytes(sig_), tag_pos_ + 4);
  return static_cast<uint32_t>(std::min<uint64_t>(end, limit_));
}

bool smf_SignalBuffer::seek(uint32_t tag) {
  if (!good() || writing_) return false;
  const uint8_t* b = bytes(sig_);
  uint32_t pos = tag_pos_;
  while (uint64_t{pos} + kEntryHeader <= limit_) {
    uint32_t len = get32(b, pos + 4);
    if (len > limit_ - pos - kEntryHeader) return false;  // an entry that overruns the payload
    if ((get32(b, pos) & kTagMask) == (tag & kTagMask)) {
      tag_pos_ = pos;
      item_pos_ = pos + 4;
      value_pos_ = pos + kEntryHeader;
      list_armed_ = false;
      return true;
    }
    uint64_t following = uint64_t{pos} + kEntryHeader + padded(len);
    if (following > limit_) return false;
    pos = static_cast<uint32_t>(following);
  }
  return false;
}

bool smf_SignalBuffer::getValue(uint32_t& length, const uint8_t*& value) {
  if (!good() || writing_) return false;
  if (uint64_t{item_pos_} + 4 > entry_end()) return false;
  uint32_t len = get32(bytes(sig_), item_pos_);
  if (uint64_t{value_pos_} + len > entry_end()) return false;
  length = len;
  value = bytes(sig_) + value_pos_;
  return true;
}

bool smf_SignalBuffer::get_fixed(uint32_t length, uint8_t* out) {
  uint32_t len;
  const uint8_t* v;
  if (!getValue(len, v) || len != length) return false;
  memcpy(out, v, length);
  return true;
}

bool smf_SignalBuffer::getValue(bool& v) {
  uint8_t b;
  if (!get_fixed(1, &b)) return false;
  v = b != 0;
  return true;
}
bool smf_SignalBuffer::getValue(unsigned int& v) {
  uint8_t b[4];
  if (!get_fixed(4, b)) return false;
  v = get32(b, 0);
  return true;
}
bool smf_SignalBuffer::getValue(int& v) {
  unsigned int u;
  if (!getValue(u)) return false;
  v = static_cast<int>(u);
  return true;
}
bool smf_SignalBuffer::getValue(unsigned long& v) {
  unsigned int u;
  if (!getValue(u)) return false;
  v = u;
  return true;
}
bool smf_SignalBuffer::getValue(unsigned long long& v) {
  uint8_t b[8];
  if (!get_fixed(8, b)) return false;
  v = get64(b, 0);
  return true;
}
bool smf_SignalBuffer::getValue(double& v) {
  unsigned long long u;
  if (!getValue(u)) return false;
  memcpy(&v, &u, 8);
  return true;
}
bool smf_SignalBuffer::getValue(tm& v) {
  uint8_t b[4 * kTmFields];
  if (!get_fixed(sizeof b, b)) return false;
  int* f[kTmFields] = {&v.tm_sec, &v.tm_min, &v.tm_hour, &v.tm_mday, &v.tm_mon,
                       &v.tm_year, &v.tm_wday, &v.tm_yday, &v.tm_isdst};
  for (uint32_t i = 0; i < kTmFields; ++i) *f[i] = static_cast<int>(get32(b, 4 * i));
  return true;
}
bool smf_SignalBuffer::getValue(smf_MacAddress_t& v) { return get_fixed(6, v.addr); }
bool smf_SignalBuffer::getValue(smf_UdpAddress_t& v) {
  uint8_t b[8];
  if (!get_fixed(8, b)) return false;
  v.address = get32(b, 0);
  v.port = get32(b, 4);
  return true;
}
bool smf_SignalBuffer::getValue(smf_ConnIfIndex_t& v) {
  uint8_t b[8];
  if (!get_fixed(8, b)) return false;
  v.ifIndex = get32(b, 0);
  v.connIndex = get32(b, 4);
  return true;
}

uint32_t smf_SignalBuffer::getNumEntries() {
  if (!good() || writing_) return 0xFFFFFFFF;
  uint32_t len = get32(bytes(sig_), tag_pos_ + 4);
  if (len < 4 || uint64_t{tag_pos_} + kEntryHeader + 4 > entry_end()) return 0xFFFFFFFF;
  list_armed_ = true;
  return get32(bytes(sig_), tag_pos_ + kEntryHeader);
}

bool smf_SignalBuffer::nextEntry() {
  if (!good() || writing_) return false;
  uint64_t item;
  if (list_armed_) {
    list_armed_ = false;
    item = uint64_t{tag_pos_} + kEntryHeader + 4;
  } else {
    item = uint64_t{value_pos_} + padded(get32(bytes(sig_), item_pos_));
  }
  if (item + 4 > limit_) {
    state_ |= kEnd;
    return false;
  }
  if (item + 4 > entry_end()) return false;
  item_pos_ = static_cast<uint32_t>(item);
  value_pos_ = item_pos_ + 4;
  return true;
}

bool smf_SignalBuffer::skip() {
  if (!good() || writing_) return false;
  uint64_t following = uint64_t{tag_pos_} + kEntryHeader + padded(get32(bytes(sig_), tag_pos_ + 4));
  if (following + kEntryHeader > limit_) {
    state_ |= kEnd;
    return false;
  }
  tag_pos_ = static_cast<uint32_t>(following);
  item_pos_ = tag_pos_ + 4;
  value_pos_ = tag_pos_ + kEntryHeader;
  list_armed_ = false;
  return true;
}

// ---- whole-signal look-ups ----------------------------------------------------------------

bool smf_SignalBuffer::findq(smf_Signal_t* sig, smf_qprops_t& props, std::string& answer, const char* prompt) {
  if (!sig) return false;
  smf_SignalBuffer buf(sig, false);
  while (buf.seek(TAG_QUESTION)) {
    uint32_t len;
    const uint8_t* v;
    if (buf.getValue(len, v) && len >= kMinAnswerLength) {
      // The three strings, each ended within the entry.
      const char* text[3];
      uint32_t at = kQPropsSize;
      bool whole = true;
      for (const char*& t : text) {
        const void* nul = at < len ? memchr(v + at, 0, len - at) : nullptr;
        if (!nul) {
          whole = false;
          break;
        }
        t = reinterpret_cast<const char*>(v + at);
        at = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - v) + 1;
      }
      bool match = whole && (prompt ? strcmp(text[2], prompt) == 0
                                    : get16(v, 6) == props.table_id && v[4] == props.msgid);
      if (match) {
        props.flags = get16(v, 0);
        props.prompt_length = get16(v, 2);
        props.msgid = v[4];
        props.reason = v[5];
        props.table_id = get16(v, 6);
        answer = text[0];
        return true;
      }
    }
    if (!buf.skip()) break;
  }
  return false;
}

bool smf_SignalBuffer::getValue(smf_Signal_t* sig, uint32_t tag, uint32_t& value) {
  if (!sig) return false;
  smf_SignalBuffer buf(sig, false);
  return buf.seek(tag) && buf.getValue(value);
}
