// The broker's routing: a request to the owners its keys name, their answers
// back to the application, name resolution.
#include "smf_broker_state.h"

namespace peers {

void SmfBroker::State::answer_error(const Bytes& req, PROCESS to, uint32_t error) {
  Bytes a = make_signal(kResponse, {});
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(req.data(), off));
  put32(a.data(), kError, error);
  send_bytes(a, to);
}

void SmfBroker::State::resolve_vrouter(const Bytes& req, const std::vector<Entry>& fields, PROCESS to) {
  auto key = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == 0x100; });
  if (key == fields.end() || key->value.size() < 4) return answer_error(req, to, 35);
  const uint32_t vr = get32(key->value.data(), 0) & 0xFF;
  const std::string name = "vr" + std::to_string(vr);
  Entry named{0x100, Bytes(4)};
  put32(named.value.data(), 0, vr);
  named.value.insert(named.value.end(), name.begin(), name.end());
  named.value.push_back(0);
  Bytes a = make_signal(kResponse, encode({named}));
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(req.data(), off));
  send_bytes(a, to);
}

void SmfBroker::State::on_request(Bytes s, PROCESS from) {
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> fields;
  if (!decode(s.data() + kPayload, plen, &fields)) return answer_error(s, from, 35);
  // A request may name its table instead of giving its broker table id.
  std::string table;
  auto named = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == kTableNameTag; });
  if (named != fields.end()) {
    table.assign(reinterpret_cast<const char*>(named->value.data()), strnlen(reinterpret_cast<const char*>(named->value.data()), named->value.size()));
    fields.erase(named);
  } else if (auto t = table_names.find(get32(s.data(), kTableId)); t != table_names.end()) {
    table = t->second;
  }
  auto id = table_ids.find(table);
  // The board names its virtual routers: a modify of the resolver's row
  // (a virtual router's number at tag 0x100) is answered with its name.
  if (table == "ipResolver" && get32(s.data(), 0) == kModify) return resolve_vrouter(s, fields, from);
  if (!table.empty() && id == table_ids.end() && operations.count(table)) {
    // A table of the board's schema that nobody registered rows of yet: it
    // has no rows.
    if (!(flags_of(s) & kNoAnswer)) answer_error(s, from, 37);
    return;
  }
  if (table.empty() || id == table_ids.end()) return answer_error(s, from, 33);

  ose::SIGSELECT op = get32(s.data(), 0);
  if (op == kCreate) number_keys(table, fields);
  uint16_t flags = flags_of(s);
  bool observer = (flags & kObserver) && op != kNext;
  uint32_t sr = get32(s.data(), kSubRealm);
  if ((op == kGet || op == kNext) && reads_from_store(table)) {
    Bytes req = make_signal(op, encode(fields));
    std::copy(s.begin() + 4, s.begin() + kPayloadLength, req.begin() + 4);
    put32(req.data(), kTableId, id->second);
    return answer_from_store(req, table, from);
  }
  // A walk goes through the owners in the order of their rows' keys, so that
  // owners of keyed rows (one process each) are visited in key order.
  std::vector<PROCESS> candidates = regs.owners(id->second, observer, sr, op == kNext ? nullptr : &fields);
  // The owner's own requests on its rows are the store's to answer.
  bool own = std::find(candidates.begin(), candidates.end(), from) != candidates.end();
  std::erase(candidates, from);
  if (candidates.empty() && own && !observer) {
    Bytes req = make_signal(op, encode(fields));
    std::copy(s.begin() + 4, s.begin() + kPayloadLength, req.begin() + 4);
    put32(req.data(), kTableId, id->second);
    return answer_from_store(req, table, from);
  }
  if (candidates.empty()) {
    if (!(flags & kNoAnswer)) answer_error(s, from, 37);
    return;
  }
  // The broker's own header: what the application may ask for of the table's
  // handling, nothing of the application's other header bytes.
  Bytes fwd = make_signal(op, encode(fields));
  uint32_t req = next_req++;
  put32(fwd.data(), kSubRealm, sr);
  put32(fwd.data(), kReqId, req);
  put32(fwd.data(), kMgmtApp, from);
  put32(fwd.data(), kAppReqId, get32(s.data(), kAppReqId));
  put32(fwd.data(), kTableId, id->second);
  put32(fwd.data(), kTableVersion, get32(s.data(), kTableVersion));
  ose::wire::put16(fwd.data(), kFlags,
                   static_cast<uint16_t>((flags & (kInteractive | kPushWanted | kNoAnswer)) | (observer ? kObserver : 0)));
  pending[req] = Pending{from, get32(s.data(), kReqId), fwd, candidates};
  forward(req);
  if (flags & kNoAnswer) pending.erase(req);
}

void SmfBroker::State::forward(uint32_t id) {
  Pending& p = pending.at(id);
  PROCESS to = p.remaining.front();
  p.remaining.erase(p.remaining.begin());
  p.at = to;
  send_management(p.request, to);
}

// A request or answer above the fragment size goes as its first bytes
// (marked more fragments) and continuations 0xA1C with the rest.
void SmfBroker::State::send_management(const Bytes& s, PROCESS to) {
  ose::SIGSELECT no = get32(s.data(), 0);
  if (!fragment_size || s.size() <= fragment_size || fragment_size <= 20 + kPayload || no < kGet || no > kDowngrade)
    return send_bytes(s, to);
  Bytes first(s.begin(), s.begin() + fragment_size);
  ose::wire::put16(first.data(), kFlags, static_cast<uint16_t>(flags_of(first) | kMoreFragments));
  send_bytes(first, to);
  for (size_t at = fragment_size; at < s.size();) {
    size_t n = std::min(s.size() - at, size_t{fragment_size} - 20);
    Bytes c(20 + n, 0);
    put32(c.data(), 0, kContinuation);
    put32(c.data(), 4, kVersion6);
    c[12] = at + n < s.size();
    put32(c.data(), 16, static_cast<uint32_t>(n));
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n), c.begin() + 20);
    send_bytes(c, to);
    at += n;
  }
}

void SmfBroker::State::on_answer(Bytes s, PROCESS from) {
  if (auto r = replayed.find(get32(s.data(), kReqId)); r != replayed.end()) return on_replay_answer(s, from, r);
  auto it = pending.find(get32(s.data(), kReqId));
  if (it == pending.end()) return;
  uint32_t error = get32(s.data(), kError);
  Pending& p = it->second;
  ose::SIGSELECT op = get32(p.request.data(), 0);
  bool change = op == kCreate || op == kModify || op == kDelete;
  if (p.answered) {
    // Another owner of the same rows took the change too.
    if (!p.remaining.empty()) return forward(it->first);
    pending.erase(it);
    return;
  }
  if (error == 37 && !p.remaining.empty()) return forward(it->first);
  auto name = table_names.find(get32(p.request.data(), kTableId));
  if (error == 0 && name != table_names.end()) {
    bool stored = store(name->second, op, p.request, &s);
    if (stored) notify_observers(get32(p.request.data(), kTableId), p.request);
    if (!stored || p.unstored) {
      // The owner took it, but the board could not keep it: the application hears so.
      Bytes refused = s;
      put32(refused.data(), kError, SmfBroker::kNotStored);
      put32(refused.data(), kPayloadLength, 0);
      refused.resize(kPayload + 4);
      s = std::move(refused);
      error = SmfBroker::kNotStored;
    }
  }
  send_management(answer_for_app(s, p.app_req_id), p.app);
  // Owners whose registrations cover the same rows (every process's switch
  // row, say) each receive an accepted change.
  if (error == 0 && change && !p.remaining.empty()) {
    p.answered = true;
    return forward(it->first);
  }
  pending.erase(it);
}

// The owner's answer as the application gets it: the broker's header with the
// owner's result, the pushing process (+16) and the answer's flags, none of
// the owner's local marks.
Bytes SmfBroker::State::answer_for_app(const Bytes& answer, uint32_t app_req_id) {
  uint32_t plen = std::min<uint32_t>(get32(answer.data(), kPayloadLength), static_cast<uint32_t>(answer.size() - kPayload));
  Bytes a = make_signal(kResponse, Bytes(answer.begin() + kPayload, answer.begin() + kPayload + plen));
  for (size_t off : {kSubRealm, kMgmtApp, kAppReqId, kTableId, kTableVersion, kError})
    put32(a.data(), off, get32(answer.data(), off));
  put32(a.data(), kReqId, app_req_id);
  ose::wire::put16(a.data(), kFlags, static_cast<uint16_t>(flags_of(answer) & ~(kMoreFragments | kHeapBacked)));
  return a;
}

// Fields that the owner's answer adds to the row (a summary it computed, say)
// are stored with it.
void SmfBroker::State::on_resolve(const Bytes& s, PROCESS from) {
  auto str_at = [&](size_t off) {
    if (off >= s.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(s.data() + off), strnlen(reinterpret_cast<const char*>(s.data() + off), s.size() - off));
  };
  bool by_name = get32(s.data(), 0) == kResolveName;
  std::string type, name;
  uint32_t index = 0, error = 37;
  if (by_name) {
    name = str_at(20 + size_t{get32(s.data(), 12)});
    type = str_at(20 + size_t{get32(s.data(), 16)});
  } else {
    index = get32(s.data(), 12);
    type = str_at(16);
  }
  if (auto t = named.find(type); t != named.end()) {
    for (const auto& [n, i] : t->second)
      if (by_name ? n == name : i == index) {
        name = n;
        index = i;
        error = 0;
        break;
      }
  }
  Bytes a(28 + type.size() + 1 + name.size() + 1, 0);
  put32(a.data(), 0, kResolveResp);
  put32(a.data(), 4, kVersion6);
  put32(a.data(), 8, get32(s.data(), 8));
  put32(a.data(), 12, error);
  put32(a.data(), 16, index);
  put32(a.data(), 20, 0);
  put32(a.data(), 24, static_cast<uint32_t>(type.size() + 1));
  std::memcpy(a.data() + 28, type.c_str(), type.size());
  std::memcpy(a.data() + 28 + type.size() + 1, name.c_str(), name.size());
  send_bytes(a, from);
}

// A stored row that its table refuses is kept in the store and reported with
// its line, the table's error and its message.

}  // namespace peers
