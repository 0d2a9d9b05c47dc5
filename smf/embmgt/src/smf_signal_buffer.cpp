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
constexpr uint32_t kTmFields = 9;
// Padding without wrap-around, for lengths read from a signal.
uint64_t padded(uint32_t n) { return (uint64_t{n} + 3) & ~uint64_t{3}; }
}  // namespace

void smf_SignalBuffer::create(uint32_t size) {
  sig_ = smf_nalloc(size, SIG_GET);
  if (!sig_) {
    state_ = kNoSignal | kEnd;
    return;
  }
  // Keep the heap marker smf_nalloc may have set; the rest of the header (and
  // of a 120-byte signal) is zero.
  uint16_t marker = flags(sig_) & FLAG_HEAP_BACKED;
  memset(bytes(sig_) + 4, 0, std::min(size, kInitialSize) - 4);
  set_flags(sig_, marker);
  owned_ = true;
  // Nothing to read: written into.
  state_ = kEnd;
  writing_ = true;
  limit_ = size;
  tag_pos_ = kHeaderSize;
  item_pos_ = tag_pos_ + 4;
  value_pos_ = tag_pos_ + kEntryHeader;
}

smf_SignalBuffer::smf_SignalBuffer(uint32_t payload) {
  // The entries, and the length word that each item reserves after itself.
  uint64_t size = uint64_t{kHeaderSize} + payload + 4;
  create(size > UINT32_MAX ? UINT32_MAX : std::max(kInitialSize, static_cast<uint32_t>(size)));
}

smf_SignalBuffer::smf_SignalBuffer(smf_Signal_t* sig, bool copy) {
  if (!sig) {
    create(kInitialSize);
    return;
  }
  if (copy) {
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
  end_ = entry_end();
  next_ = 0;
}

// ---- writing ------------------------------------------------------------------------------

bool smf_SignalBuffer::cannotfit(uint32_t n) const { return uint64_t{value_pos_} + n > limit_; }

uint32_t smf_SignalBuffer::set_fieldlength() {
  // An open entry's value cursor lies at least 8 bytes past its tag.
  uint32_t used = value_pos_ - tag_pos_;
  uint32_t len = used > kEntryHeader + 4 ? used - kEntryHeader - 4 : 0;
  if (items_ > 1) put32(bytes(sig_), tag_pos_ + 4, len);
  return len;
}

// The open entry's value length, added to the payload; the cursor at the entry's end.
inline uint32_t smf_SignalBuffer::close() {
  uint32_t len = set_fieldlength();
  open_ = false;
  tag_pos_ += kEntryHeader + len;
  item_pos_ = tag_pos_ + 4;
  value_pos_ = tag_pos_ + kEntryHeader;
  return len;
}

void smf_SignalBuffer::next() {
  if (!open_ || state_ & kNoSignal) return;
  uint32_t len = close();
  set_payload_length(sig_, payload_length(sig_) + len);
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

bool smf_SignalBuffer::putTag(uint32_t tag) {
  // The closed entry's value and the new entry's header are counted at once.
  uint32_t added = open_ ? close() : 0;
  // Room for the tag, the length and a zero first value word.
  bool room = make_room(4, kGrowth);
  uint8_t* b = bytes(sig_);
  if (!room) {
    if (added) set_payload_length(sig_, payload_length(sig_) + added);
    return false;
  }
  uint32_t at = tag_pos_;
  put32(b, at, tag & kTagMask);
  put32(b, at + 4, 0);
  put32(b, at + 8, 0);
  item_pos_ = at + 4;
  value_pos_ = at + kEntryHeader;
  items_ = 0;
  open_ = true;
  put32(b, kPayloadLength, get32(b, kPayloadLength) + added + kEntryHeader);
  return true;
}

bool smf_SignalBuffer::put(uint32_t length1, const void* bytes1, uint32_t length2, const void* bytes2) {
  uint64_t total = length2 ? uint64_t{pad4(length1)} + length2 : length1;
  uint8_t* v = total <= UINT32_MAX ? put_item(static_cast<uint32_t>(total), 0) : nullptr;
  if (!v) return false;
  if (length2 && length1 & 3) put32(v, pad4(length1) - 4, 0);
  if (length1) memcpy(v, bytes1, length1);
  if (length2) memcpy(v + pad4(length1), bytes2, length2);
  return true;
}

bool smf_SignalBuffer::put(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  return put(static_cast<unsigned long long>(u));
}
bool smf_SignalBuffer::put(const tm& v) {
  const int f[kTmFields] = {v.tm_sec, v.tm_min, v.tm_hour, v.tm_mday, v.tm_mon,
                            v.tm_year, v.tm_wday, v.tm_yday, v.tm_isdst};
  uint8_t* p = put_item(4 * kTmFields, kGrowth);
  if (p)
    for (uint32_t i = 0; i < kTmFields; ++i) put32(p, 4 * i, static_cast<uint32_t>(f[i]));
  return p != nullptr;
}
bool smf_SignalBuffer::put(const smf_UdpAddress_t& v) {
  uint8_t* p = put_item(8, kGrowth);
  if (p) {
    put32(p, 0, v.address);
    put32(p, 4, v.port);
  }
  return p != nullptr;
}
bool smf_SignalBuffer::put(const smf_ConnIfIndex_t& v) {
  uint8_t* p = put_item(8, kGrowth);
  if (p) {
    put32(p, 0, v.ifIndex);
    put32(p, 4, v.connIndex);
  }
  return p != nullptr;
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
  // While writing, the limit is the signal's size.
  if (size < (writing_ ? limit_ : smf_sigsize(&s))) smf_set_sigsize(&s, size);
  sig_ = s;
  state_ |= kNoSignal | kEnd;
  owned_ = false;
  writing_ = false;
  return s;
}

// ---- reading ------------------------------------------------------------------------------

bool smf_SignalBuffer::getValue(double& v) {
  unsigned long long u;
  if (!getValue(u)) return false;
  memcpy(&v, &u, 8);
  return true;
}
bool smf_SignalBuffer::getValue(tm& v) {
  const uint8_t* b = get_fixed(4 * kTmFields);
  if (!b) return false;
  int* f[kTmFields] = {&v.tm_sec, &v.tm_min, &v.tm_hour, &v.tm_mday, &v.tm_mon,
                       &v.tm_year, &v.tm_wday, &v.tm_yday, &v.tm_isdst};
  for (uint32_t i = 0; i < kTmFields; ++i) *f[i] = static_cast<int>(get32(b, 4 * i));
  return true;
}
bool smf_SignalBuffer::getValue(smf_UdpAddress_t& v) {
  const uint8_t* b = get_fixed(8);
  if (!b) return false;
  v.address = get32(b, 0);
  v.port = get32(b, 4);
  return true;
}
bool smf_SignalBuffer::getValue(smf_ConnIfIndex_t& v) {
  const uint8_t* b = get_fixed(8);
  if (!b) return false;
  v.ifIndex = get32(b, 0);
  v.connIndex = get32(b, 4);
  return true;
}

bool smf_SignalBuffer::skip() {
  if (!good() || writing_) return false;
  if (tag_pos_ > limit_ || limit_ - tag_pos_ < kEntryHeader) {
    state_ |= kEnd;
    return false;
  }
  uint64_t following = uint64_t{tag_pos_} + kEntryHeader + padded(get32(bytes(sig_), tag_pos_ + 4));
  if (following + kEntryHeader > limit_) {
    state_ |= kEnd;
    return false;
  }
  tag_pos_ = static_cast<uint32_t>(following);
  end_ = entry_end();
  next_ = 0;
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
