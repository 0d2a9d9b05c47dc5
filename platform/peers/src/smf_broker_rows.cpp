// The broker's rows: what owners wrote, the store behind them, replays,
// observers, row counts and purges.
#include "smf_broker_state.h"

namespace peers {

void SmfBroker::State::written_by_owner(const std::string& table, uint32_t realm, const std::vector<Entry>& asked,
                                         const Bytes& answer) {
  std::vector<Entry> answered;
  if (answer.size() < kPayload ||
      !decode(answer.data() + kPayload, std::min<size_t>(get32(answer.data(), kPayloadLength), answer.size() - kPayload),
              &answered))
    return;
  std::vector<Entry> row;
  for (const Entry& e : asked)
    if (e.tag >= kFieldTag && has_keys(table, {e})) row.push_back(e);
  size_t keys = row.size();
  for (const Entry& e : answered) {
    bool known = std::any_of(asked.begin(), asked.end(), [&](const Entry& a) { return a.tag == e.tag; });
    if (e.tag >= kFieldTag && !known) row.push_back(e);
  }
  if (row.size() == keys || !stored_row(table, stored_key(table, realm, row))) return;
  put_row(table, realm, kModify, row);
}

Bytes SmfBroker::State::stored_key(const std::string& table, uint32_t realm, const std::vector<Entry>& fields) const {
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  auto named = named_keys.find(table);
  std::vector<Entry> key;
  for (const Entry& e : fields)
    if (e.tag >= kFieldTag && e.tag < kFieldTag + keys) key.push_back(e);
  Bytes out = realm_prefix(realm);
  if (named == named_keys.end() || named->second.empty()) {
    Bytes encoded = encode(key);
    out.insert(out.end(), encoded.begin(), encoded.end());
    return out;
  }
  // A named index is found and ordered by its text alone (NUL-ended, so the
  // entries that follow stay apart); its number plays no part.
  for (const Entry& e : key) {
    bool by_text = e.value.size() >= 4 &&
                   std::find(named->second.begin(), named->second.end(), e.tag) != named->second.end();
    if (!by_text) {
      Bytes one = encode({e});
      out.insert(out.end(), one.begin(), one.end());
      continue;
    }
    out.resize(out.size() + 4);
    put32(out.data(), out.size() - 4, e.tag);
    auto text = e.value.begin() + 4;
    out.insert(out.end(), text, std::find(text, e.value.end(), uint8_t{0}));
    out.push_back(0);
  }
  return out;
}

// The first stored row a replay query can match and the stored-key prefix
// every such row begins with: a query that names the leading key fields finds
// its rows in the key order without passing the others.
std::pair<std::map<Bytes, std::vector<Entry>>::const_iterator, Bytes> SmfBroker::State::replay_start(
    const std::string& table, uint32_t realm, const std::vector<Entry>& query,
    const std::map<Bytes, std::vector<Entry>>& stored) const {
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  std::vector<Entry> lead;
  for (const Entry& e : query)
    if (e.tag >= kFieldTag && e.tag < kFieldTag + keys) lead.push_back(e);
  std::sort(lead.begin(), lead.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  size_t leading = 0;
  while (leading < lead.size() && lead[leading].tag == kFieldTag + leading) ++leading;
  lead.resize(leading);
  Bytes prefix = lead.empty() ? realm_prefix(realm) : stored_key(table, realm, lead);
  return {stored.lower_bound(prefix), prefix};
}

bool SmfBroker::State::has_keys(const std::string& table, const std::vector<Entry>& fields) const {
  auto kc = key_counts.find(table);
  uint32_t keys = kc == key_counts.end() ? 1 : kc->second;
  return std::any_of(fields.begin(), fields.end(),
                     [&](const Entry& e) { return e.tag >= kFieldTag && e.tag < kFieldTag + keys; });
}

void SmfBroker::State::answer_from_store(const Bytes& req, const std::string& table, PROCESS to) {
  ose::SIGSELECT op = get32(req.data(), 0);
  std::vector<Entry> fields;
  decode(req.data() + kPayload, get32(req.data(), kPayloadLength), &fields);
  std::vector<Entry> answer;
  // Reads see the rows of the request's sub-realm.
  uint32_t realm = realm_of(table, get32(req.data(), kSubRealm));
  if (op == kGet) {
    auto t = rows.find(table);
    auto row = t == rows.end() ? decltype(t->second)::iterator{} : t->second.find(stored_key(table, realm, fields));
    if (t == rows.end() || row == t->second.end()) return answer_error(req, to, 37);
    answer = row->second;
  } else if (op == kNext) {
    auto t = rows.find(table);
    if (t == rows.end()) return answer_error(req, to, 37);
    // The walk filter: rows whose fields hold the query's values.
    std::vector<Entry> query;
    auto q = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == kQueryTag; });
    if (q != fields.end() && !decode(q->value.data(), q->value.size(), &query)) return answer_error(req, to, 35);
    auto row = has_keys(table, fields) ? t->second.upper_bound(stored_key(table, realm, fields))
                                       : t->second.lower_bound(realm_prefix(realm));
    auto in_realm = [&] { return row != t->second.end() && realm_of_key(row->first) == realm; };
    while (in_realm() && !keys_match(query, row->second)) ++row;
    if (!in_realm()) return answer_error(req, to, 37);
    answer = row->second;
  } else if (op == kCreate || op == kModify || op == kDelete) {
    if (!store(table, op, req)) {
      // A row the owner writes while it handles a change is part of that change.
      for (auto& [id, p] : pending)
        if (p.at == to && !p.answered) p.unstored = true;
      return answer_error(req, to, SmfBroker::kNotStored);
    }
    notify_observers(get32(req.data(), kTableId), req);
    answer = fields;
  } else {
    return answer_error(req, to, 36);
  }
  Bytes a = make_signal(kResponse, encode(answer));
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(req.data(), off));
  send_management(a, to);
}

bool SmfBroker::State::store(const std::string& table, ose::SIGSELECT op, const Bytes& request, const Bytes* answer) {
  if (op != kCreate && op != kModify && op != kDelete) return true;
  std::vector<Entry> fields;
  uint32_t plen = get32(request.data(), kPayloadLength);
  if (!decode(request.data() + kPayload, plen, &fields)) return true;
  return change(table, realm_of(table, get32(request.data(), kSubRealm)), op, fields, answer);
}

const std::vector<Entry>* SmfBroker::State::stored_row(const std::string& table, const Bytes& key) const {
  auto t = rows.find(table);
  if (t == rows.end()) return nullptr;
  auto r = t->second.find(key);
  return r == t->second.end() ? nullptr : &r->second;
}

void SmfBroker::State::restore(const std::string& table, const Bytes& key,
                               const std::optional<std::vector<Entry>>& before) {
  auto& stored = rows[table];
  if (auto it = stored.find(key); it != stored.end()) {
    note_numbers(table, it->second, false);
    stored.erase(it);
  }
  if (before) {
    stored[key] = *before;
    note_numbers(table, *before, true);
  }
  if (stored.empty()) rows.erase(table);
}

// The row changes in memory, then its new state is made durable; a change
// that cannot be stored is undone, so the broker keeps only what its file holds.
bool SmfBroker::State::change(const std::string& table, uint32_t realm, ose::SIGSELECT op,
                              const std::vector<Entry>& fields, const Bytes* answer) {
  Bytes key = stored_key(table, realm, fields);
  std::optional<std::vector<Entry>> before;
  if (const auto* r = stored_row(table, key)) before = *r;
  put_row(table, realm, op, fields);
  if (answer && op != kDelete) written_by_owner(table, realm, fields, *answer);
  const std::vector<Entry>* after = stored_row(table, key);
  auto same = [](const std::vector<Entry>& a, const std::vector<Entry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Entry& x, const Entry& y) { return x.tag == y.tag && x.value == y.value; });
  };
  if (!file || (!after && !before) || (after && before && same(*after, *before))) return true;
  std::string why;
  if (after ? file->put(table, realm, key, *after, &why) : file->remove(table, realm, key, *before, &why)) return true;
  restore(table, key, before);
  if (file->config().report) file->config().report(0, why);
  return false;
}

// A named key of the table's own rows that a create left unnumbered takes the
// number of the stored row of that name, or the lowest one free.
void SmfBroker::State::number_keys(const std::string& table, std::vector<Entry>& fields) const {
  auto tags = numbered_keys.find(table);
  if (tags == numbered_keys.end()) return;
  auto held = numbers.find(table);
  for (Entry& e : fields) {
    uint32_t n;
    std::string text;
    if (std::find(tags->second.begin(), tags->second.end(), e.tag) == tags->second.end() ||
        !named_value(e.value, &n, &text) || n != kUnset)
      continue;
    n = 0;
    if (held != numbers.end())
      if (auto field = held->second.find(e.tag); field != held->second.end()) {
        auto known = field->second.of.find(text);
        n = known != field->second.of.end() && known->second != kUnset ? known->second : field->second.lowest_free();
      }
    put32(e.value.data(), 0, n);
  }
}

void SmfBroker::State::note_numbers(const std::string& table, const std::vector<Entry>& row, bool stored) {
  auto tags = numbered_keys.find(table);
  if (tags == numbered_keys.end()) return;
  for (const Entry& e : row) {
    uint32_t n;
    std::string text;
    if (std::find(tags->second.begin(), tags->second.end(), e.tag) == tags->second.end() ||
        !named_value(e.value, &n, &text))
      continue;
    Numbers& field = numbers[table][e.tag];
    if (stored)
      field.add(text, n);
    else
      field.drop(text);
  }
}

void SmfBroker::State::put_row(const std::string& table, uint32_t realm, ose::SIGSELECT op,
                               const std::vector<Entry>& given) {
  Bytes k = stored_key(table, realm, given);
  auto& stored = rows[table];
  if (op == kDelete) {
    if (auto it = stored.find(k); it != stored.end()) {
      note_numbers(table, it->second, false);
      stored.erase(it);
    }
    if (stored.empty()) rows.erase(table);
    return;
  }
  bool fresh = !stored.count(k);
  // A row that comes without its number (from the file, say) is numbered as a create would be.
  std::vector<Entry> fields = given;
  if (fresh) number_keys(table, fields);
  std::vector<Entry>& row = stored[k];
  for (const Entry& f : fields) {
    if (!fresh && f.tag >= kFieldTag && has_keys(table, {f})) continue;  // a row keeps its keys
    auto have = std::find_if(row.begin(), row.end(), [&](const Entry& e) { return e.tag == f.tag; });
    if (have != row.end())
      have->value = f.value;
    else
      row.push_back(f);
  }
  std::sort(row.begin(), row.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  if (fresh) note_numbers(table, row, true);
}

// The stored rows of the table that begin with the query's key entries, as
// replayed creates (modifies for a table that grants only those), then the
// replay done.
void SmfBroker::State::on_replay(const Bytes& s, PROCESS from) {
  uint32_t id = get32(s.data(), kTableId);
  if (get32(s.data(), kVersion) != kReplayVersion) {
    // A request of another version is not read: no rows, and the done says why.
    Bytes done = make_signal(kReplayDone, {});
    put32(done.data(), kReqId, get32(s.data(), kReqId));
    put32(done.data(), kTableId, id);
    put32(done.data(), kError, 35);
    return send_bytes(done, from);
  }
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> query;
  decode(s.data() + kPayload, plen, &query);
  auto name = table_names.find(id);
  auto stored = name == table_names.end() ? rows.end() : rows.find(name->second);
  // Replayed rows are answered, so that a row its table refuses is known.
  uint16_t flags = static_cast<uint16_t>(kReplayed | (flags_of(s) & kObserver));
  // Each row goes with its own sub-realm: the rows of the asked one, or of
  // every one its wildcards cover.
  uint32_t sr = get32(s.data(), kSubRealm), mask = stored != rows.end() ? scope_mask(name->second) : 0,
           asked = sr & mask;
  bool one = (asked >> 8) != 0xFE && (asked & 0xFF) != 1;
  if (stored != rows.end())
    for (auto at = one ? replay_start(name->second, asked, query, stored->second)
                       : std::make_pair(stored->second.cbegin(), Bytes{});
         at.first != stored->second.end(); ++at.first) {
      const auto& [key, row] = *at.first;
      // Past the rows of the realm that begin with the query's leading keys.
      if (key.size() < at.second.size() || !std::equal(at.second.begin(), at.second.end(), key.begin())) break;
      uint32_t realm = realm_of_key(key);
      if (!realms_match(realm, asked) || !keys_match(query, row)) continue;
      Bytes r = make_signal(replay_op(name->second), encode(row));
      put32(r.data(), kVersion, kVersion6);
      put32(r.data(), kSubRealm, (sr & ~mask) | realm);
      uint32_t req = next_req++;
      put32(r.data(), kReqId, req);
      put32(r.data(), kTableId, id);
      put32(r.data(), kTableVersion, get32(s.data(), kTableVersion));
      replayed[req] = {name->second, key};
      replayed_to[from].insert(req);
      ose::wire::put16(r.data(), kFlags, flags);
      send_management(r, from);
    }
  Bytes done = make_signal(kReplayDone, {});
  put32(done.data(), kVersion, kVersion6);
  put32(done.data(), kReqId, get32(s.data(), kReqId));
  put32(done.data(), kTableId, id);
  send_bytes(done, from);
}

void SmfBroker::State::notify_observers(uint32_t table_id, const Bytes& request) {
  uint32_t plen = get32(request.data(), kPayloadLength);
  std::vector<Entry> fields;
  if (!decode(request.data() + kPayload, plen, &fields)) return;
  for (PROCESS pid : regs.owners(table_id, true, get32(request.data(), kSubRealm), &fields)) {
    Bytes n = request;
    put32(n.data(), kReqId, next_req++);
    ose::wire::put16(n.data(), kFlags, static_cast<uint16_t>(kObserver | kNoAnswer));
    send_management(n, pid);
  }
}

void SmfBroker::State::on_row_count(const Bytes& s, PROCESS from) {
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  std::vector<Entry> fields;
  decode(s.data() + kPayload, plen, &fields);
  std::string table;
  auto named_entry = std::find_if(fields.begin(), fields.end(), [](const Entry& e) { return e.tag == kTableNameTag; });
  if (named_entry != fields.end())
    table.assign(reinterpret_cast<const char*>(named_entry->value.data()),
                 strnlen(reinterpret_cast<const char*>(named_entry->value.data()), named_entry->value.size()));
  else if (auto t = table_names.find(get32(s.data(), kTableId)); t != table_names.end())
    table = t->second;
  uint32_t error = 0, count = 0;
  if (table.empty() || !table_ids.count(table)) error = 33;
  else if (auto it = rows.find(table); it != rows.end()) count = static_cast<uint32_t>(it->second.size());
  Bytes a = make_signal(kRowCountResp, error ? Bytes{} : encode({{kRowCountTag, {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)}}}));
  for (size_t off : {kSubRealm, kReqId, kTableId, kTableVersion}) put32(a.data(), off, get32(s.data(), off));
  put32(a.data(), kVersion, kVersion6);
  put32(a.data(), kError, error);
  send_bytes(a, from);
}

// A purge of sub-realm 0 empties the store, rows of every sub-realm; one of
// any other sub-realm has nothing to remove.
void SmfBroker::State::on_purge(const Bytes& s, PROCESS from) {
  uint32_t error = 0;
  if (get32(s.data(), kSubRealm) == 0) {
    std::vector<std::tuple<std::string, uint32_t, std::vector<Entry>>> all;
    for (const auto& [table, stored] : rows)
      for (const auto& [key, row] : stored) all.emplace_back(table, realm_of_key(key), row);
    for (const auto& [table, realm, row] : all)
      if (!change(table, realm, kDelete, row)) {
        error = SmfBroker::kNotStored;
        break;
      }
  }
  answer_error(s, from, error);
}

void SmfBroker::State::on_replay_answer(const Bytes& s, PROCESS from,
                                        std::map<uint32_t, std::pair<std::string, Bytes>>::iterator r) {
  auto [table, key] = std::move(r->second);
  replayed_to[from].erase(r->first);
  if (replayed_to[from].empty()) replayed_to.erase(from);
  replayed.erase(r);
  uint32_t error = get32(s.data(), kError);
  if (error == 0 || error == 3) return;  // taken, or answered later
  const std::vector<Entry>* row = stored_row(table, key);
  if (!row || !file) return;
  SmfBroker::RefusedRow refusal{file->line_of(table, key), table, error, 0,
                                file->line(table, realm_of_key(key), *row)};
  std::vector<Entry> answered;
  uint32_t plen = std::min<uint32_t>(get32(s.data(), kPayloadLength), static_cast<uint32_t>(s.size() - kPayload));
  decode(s.data() + kPayload, plen, &answered);
  for (const Entry& e : answered)
    if (e.tag == kMessageTag && e.value.size() == 4) refusal.message = get32(e.value.data(), 0);
  if (file->config().report)
    file->config().report(refusal.line, "refused by table " + table + ": error " + std::to_string(error) +
                                            (refusal.message ? ", message " + std::to_string(refusal.message) : ""));
  refused.push_back(std::move(refusal));
}

}  // namespace peers
