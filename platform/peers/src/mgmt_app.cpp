#include "peers/mgmt_app.h"

#include <algorithm>

#include "ose/wire.h"
#include "peers/smf_broker.h"

namespace peers {

using ose::wire::get32;
using ose::wire::put32;

const smfw::Entry* MgmtAnswer::find(uint32_t tag) const {
  for (const smfw::Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::optional<MgmtQuestion> MgmtAnswer::question() const {
  constexpr size_t kProps = 8;
  const smfw::Entry* e = error == 1 ? find(MgmtQuestion::kTag) : nullptr;
  if (!e || e->value.size() < kProps + 3) return std::nullopt;
  const uint8_t* v = e->value.data();
  MgmtQuestion q;
  q.flags = ose::wire::get16(v, 0);
  q.prompt_length = ose::wire::get16(v, 2);
  q.message_id = v[4];
  q.reason = v[5];
  q.table_id = ose::wire::get16(v, 6);
  auto at = e->value.begin() + kProps;
  for (std::string* s : {&q.answer, &q.second, &q.prompt}) {
    auto nul = std::find(at, e->value.end(), 0);
    if (nul == e->value.end()) return std::nullopt;
    s->assign(at, nul);
    at = nul + 1;
  }
  return q;
}

void MgmtApp::answer_question(MgmtRequest& r, const MgmtQuestion& q, const std::string& text) {
  std::erase_if(r.fields, [](const smfw::Entry& e) { return e.tag == MgmtQuestion::kTag; });
  std::vector<uint8_t> v(8, 0);
  ose::wire::put16(v.data(), 0, static_cast<uint16_t>(q.flags | MgmtQuestion::kAnswered));
  ose::wire::put16(v.data(), 2, q.prompt_length);
  v[4] = q.message_id;
  v[5] = q.reason;
  ose::wire::put16(v.data(), 6, q.table_id);
  for (const std::string* s : {&text, &q.second, &q.prompt}) {
    v.insert(v.end(), s->begin(), s->end());
    v.push_back(0);
  }
  // Never shorter than 12 bytes: an empty answer is still told from a question
  // that was not answered (11 bytes).
  if (v.size() < 12) v.resize(12, 0);
  // After the fields: the agent takes the leading entries as the row's keys.
  r.fields.push_back({MgmtQuestion::kTag, std::move(v)});
}

std::optional<MgmtAnswer> MgmtApp::dialogue(MgmtRequest r, const MgmtAnswerer& answerer, ose::OSTIME max_ms,
                                            ose::PROCESS to) {
  // A handler may ask several questions in turn; one that keeps asking new
  // ones is given up on.
  constexpr int kRounds = 16;
  r.flags = static_cast<uint16_t>(r.flags | smfw::kInteractive);
  std::optional<MgmtAnswer> a;
  for (int round = 0; round < kRounds; ++round) {
    a = request(r, max_ms, to);
    std::optional<MgmtQuestion> q = a ? a->question() : std::nullopt;
    if (!q || q->rejected() || q->answered()) break;
    std::optional<std::string> text = answerer(*q);
    if (!text) break;
    answer_question(r, *q, *text);
  }
  for (smfw::Entry& e : r.fields)  // an answer may be a password
    if (e.tag == MgmtQuestion::kTag) std::fill(e.value.begin(), e.value.end(), 0);
  return a;
}

MgmtApp::MgmtApp(ose::Kernel& kernel, const char* name, ose::OSPRIORITY priority)
    : kernel_(kernel), mailbox_(kernel, name, priority) {}

uint32_t MgmtApp::send(const MgmtRequest& r, ose::PROCESS to) {
  if (!to && !ose::hunt(SmfBroker::kProcessName, 0, &to, nullptr)) return 0;
  std::vector<smfw::Entry> entries;
  if (!r.table.empty()) {
    std::vector<uint8_t> name(r.table.begin(), r.table.end());
    name.push_back(0);
    entries.push_back({smfw::kTableNameTag, name});
  }
  entries.insert(entries.end(), r.fields.begin(), r.fields.end());
  std::vector<uint8_t> s = smfw::make_signal(r.op, smfw::encode(entries));
  uint32_t id = next_id_++;
  put32(s.data(), smfw::kVersion, r.version);
  put32(s.data(), smfw::kTableVersion, r.table_version);
  put32(s.data(), smfw::kSubRealm, r.sub_realm);
  put32(s.data(), smfw::kReqId, id);
  put32(s.data(), smfw::kMgmtApp, pid());
  put32(s.data(), smfw::kAppReqId, id);  // what push messages carry
  put32(s.data(), smfw::kTableId, r.table_id);
  ose::wire::put16(s.data(), smfw::kFlags, r.flags);
  mailbox_.send(to, s);
  return id;
}

std::optional<MgmtAnswer> MgmtApp::answer(uint32_t request_id, ose::OSTIME max_ms) {
  if (!request_id) return std::nullopt;
  uint64_t until = kernel_.now_us() / 1000 + max_ms;
  for (;;) {
    uint64_t now = kernel_.now_us() / 1000;
    auto r = mailbox_.wait_for(smfw::kResponse, now >= until ? 0 : static_cast<ose::OSTIME>(until - now));
    if (!r) return std::nullopt;
    if (r->bytes.size() < smfw::kPayload || get32(r->bytes.data(), smfw::kReqId) != request_id) continue;
    if ((ose::wire::get16(r->bytes.data(), smfw::kFlags) & smfw::kMoreFragments) && !reassemble(*r, until)) return std::nullopt;
    MgmtAnswer a;
    a.error = get32(r->bytes.data(), smfw::kError);
    a.flags = ose::wire::get16(r->bytes.data(), smfw::kFlags);
    a.table_id = get32(r->bytes.data(), smfw::kTableId);
    a.request_id = request_id;
    a.sender = r->sender;
    size_t plen = std::min<size_t>(get32(r->bytes.data(), smfw::kPayloadLength), r->bytes.size() - smfw::kPayload);
    smfw::decode(r->bytes.data() + smfw::kPayload, plen, &a.entries);
    return a;
  }
}

// The continuations 0xA1C of a first fragment, from its sender, appended up
// to the size it announced; false when one is missing or reports an error.
bool MgmtApp::reassemble(Reply& first, uint64_t until_ms) {
  constexpr size_t kData = 20;
  size_t want = size_t{get32(first.bytes.data(), smfw::kPayloadLength)} + smfw::kPayload;
  for (;;) {
    uint64_t now = kernel_.now_us() / 1000;
    auto c = mailbox_.wait_for(smfw::kContinuation, now >= until_ms ? 0 : static_cast<ose::OSTIME>(until_ms - now));
    if (!c) return false;
    if (c->sender != first.sender || c->bytes.size() < kData) continue;
    if (get32(c->bytes.data(), 8) != 0) return false;
    size_t len = std::min<size_t>(get32(c->bytes.data(), 16), c->bytes.size() - kData);
    first.bytes.insert(first.bytes.end(), c->bytes.begin() + kData, c->bytes.begin() + static_cast<std::ptrdiff_t>(kData + len));
    if (first.bytes.size() > want) first.bytes.resize(want);
    if (!c->bytes[12]) break;
  }
  ose::wire::put16(first.bytes.data(), smfw::kFlags,
                   static_cast<uint16_t>(ose::wire::get16(first.bytes.data(), smfw::kFlags) & ~smfw::kMoreFragments));
  ++fragmented_answers_;
  return true;
}

std::optional<PushLine> MgmtApp::take_push(ose::OSTIME max_ms, bool end) {
  constexpr size_t kFinal = 72, kEnd = 73, kLength = 76, kEntries = 80;
  constexpr uint32_t kTextTag = 16;
  auto r = mailbox_.wait_for(smfw::kPushMessage, max_ms);
  if (!r || r->bytes.size() < kEntries) return std::nullopt;
  const uint8_t* b = r->bytes.data();
  PushLine line;
  line.error = get32(b, smfw::kError);
  line.final = b[kFinal] != 0;
  line.request_id = get32(b, smfw::kReqId);
  std::vector<smfw::Entry> entries;
  smfw::decode(b + kEntries, std::min<size_t>(get32(b, kLength), r->bytes.size() - kEntries), &entries);
  for (const smfw::Entry& e : entries) {
    if (e.tag == kTextTag) line.text.assign(e.value.begin(), std::find(e.value.begin(), e.value.end(), 0));
    if (e.tag == smfw::kMessageTag && e.value.size() == 4) line.message_id = get32(e.value.data(), 0);
  }
  std::vector<uint8_t> ack(kEntries, 0);
  put32(ack.data(), 0, smfw::kPushMessage);
  put32(ack.data(), smfw::kVersion, smfw::kVersion6);
  ack[kEnd] = end ? 1 : 0;
  mailbox_.send(r->sender, ack);
  return line;
}

}  // namespace peers
