// The schema-document server of the management process.
#include <cstring>
#include <string>

#include "loadmod/vext.h"
#include "ose/wire.h"
#include "utils/ezns.h"
#include "vext_state.h"

using ose::wire::get32;
using ose::wire::put32;

namespace {

// Its address, not its value, is the key under which vext_state() keeps this service's state among
// the module's libraries.
const char kTag = 0;

// The request's buffer carries the reply: a short one grows within its
// buffer, or is dropped.
bool room_for(ose::SIGNAL** sig, u32 need) { return ose::sigsize(sig) >= need || ose::set_sigsize(sig, need); }

// Turns the request's own buffer into the answer, so the caller must not use its contents
// afterwards. When the buffer cannot hold the status word it is freed and the client hears
// nothing.
void reply(ose::SIGNAL** sig, u32 status) {
  if (!room_for(sig, vext::kStatus + 4)) {
    ose::free_buf(sig);
    return;
  }
  put32(*sig, vext::kStatus, status);
  dize_send_response(sig);
}

// A descriptor's watch carries its number at +16.
const void* watch_word(u32 fd) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(fd)); }

// The wanted name may be shorter than the stored one: "ab" finds "abc", and an empty prefix
// matches every name.
bool begins_with(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

bool listed(const VextState& st, const char* name) {
  for (const VextFile* f : st.vext_list)
    if (begins_with(f->name, name)) return true;
  return false;
}

const VextFile* find_in(const std::vector<const VextFile*>& files, const char* name) {
  for (const VextFile* f : files)
    if (begins_with(f->name, name)) return f;
  return nullptr;
}

// The first import entry's file name, or empty.
std::string import_of(const VextFile* f) {
  static const char kOpening[] = "<vext file=\"";
  std::string_view text(f->text, f->size);
  size_t at = text.find(kOpening);
  if (at == std::string_view::npos) return {};
  at += sizeof kOpening - 1;
  size_t end = text.find("\">", at);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(at, end - at));
}

// Imports come first; the depth guard stops a cycle of imports.
void bring_in_import(VextState& st, const std::vector<const VextFile*>& found, const VextFile* f, int depth) {
  // Two documents A and B that import each other show the guard at work: starting from A the depth
  // climbs from 0 to 3, which exceeds the two found, and the calls unwind adding B and then A.
  std::string name = import_of(f);
  if (name.empty() || depth > static_cast<int>(found.size())) return;
  const VextFile* imported = find_in(found, name.c_str());
  if (!imported || listed(st, imported->name)) return;
  bring_in_import(st, found, imported, depth + 1);
  if (!listed(st, imported->name)) st.vext_list.push_back(imported);
}

const VextFile* vext_record_at(u32 address) {
  const ModuleDef* def = dize_ctx()->def;
  for (u32 i = 0; def && i < def->vext_count; ++i)
    if (def->vext_registry[i].link_address == address) return def->vext_registry[i].file;
  return nullptr;
}

// Reads decimal link addresses from the environment variable, moves each by delta and looks it up
// in the registry, leaving out those it does not have: "100 200" with a delta of 16 looks for 116
// and 216. The list is added to, not emptied first, so a second call brings in only names not yet
// listed.
void build_vext_list(const char* argv, u32 delta, u32 slot) {
  VextState& st = *vext_state();
  char* line = dize_getenv("DIZE_VEXTFILES");
  if (line) {
    std::vector<const VextFile*> found;
    for (char* p = line; *p;) {
      char* end = nullptr;
      unsigned long link = strtoul(p, &end, 10);
      // No digits were taken, so p would stay where it is and the loop would not end.
      if (end == p) break;
      if (const VextFile* f = vext_record_at(static_cast<u32>(link) + delta)) found.push_back(f);
      p = end;
      while (*p == ' ') ++p;
    }
    dize_freeenv(line);
    genevent(&amcpevt_vext_available, argv, slot, dize_ctx()->dize_name);
    for (const VextFile* f : found) {
      bring_in_import(st, found, f, 0);
      if (!listed(st, f->name)) st.vext_list.push_back(f);
    }
  }
  st.vext_list_sigsize = 512;
  // A trial buffer tells how large the pool's buffers for this request really are, so that list
  // chunks can use all of it. Without a buffer or a reported size, 512 stays.
  if (ose::SIGNAL* probe = nalloc(512, vext::kListChunk)) {
    ose::SigInfo info{};
    if (ose::get_sig_info(probe, &info) == 0 && info.size_in_pool) st.vext_list_sigsize = info.size_in_pool;
    ose::free_buf(&probe);
  }
  st.vext_entries_per_signal = (st.vext_list_sigsize - vext::kRequestSize) / vext::kEntrySize;
}

void fill_list_header(ose::SIGNAL* chunk, const char* argv) {
  ModuleContext* ctx = dize_ctx();
  put32(chunk, 4, 0);
  put32(chunk, vext::kStatus, vext::kDone);
  ose::wire::putstr(chunk, vext::kArgv, 65, argv);
  ose::wire::putstr(chunk, vext::kModule, 32, ctx->dize_name);
  put32(chunk, vext::kSlot, (ctx->dize_address >> 16) & 0xFF);
}

// The send must leave the caller's pointer null: that is how dize_get_vext_list sees that it needs
// a new chunk.
void send_chunk(ose::SIGNAL** chunk, u32 entries, bool more, ose::PROCESS to) {
  put32(*chunk, vext::kEntries, entries);
  put32(*chunk, vext::kMore, more ? 1 : 0);
  ose::send(chunk, to);
}

// Sends the list in as many chunks as it takes. With 11 entries a signal, 25 documents go out as
// 11, 11 and 3, the first two marked as having more to come.
void dize_get_vext_list(ose::SIGNAL** req) {
  VextState& st = *vext_state();
  ose::PROCESS to = ose::sender(req);
  char* argv = dize_getenv("ARGV");
  const char* argv_text = argv ? argv : "";
  ose::SIGNAL* chunk = nullptr;
  u32 entries = 0;
  const size_t total = st.vext_list.size();
  // The second condition runs the body once for an empty list, so the client still gets a chunk,
  // with no entries and nothing to follow.
  for (size_t i = 0; i < total || (total == 0 && i == 0); ++i) {
    if (!chunk) {
      chunk = nalloc(st.vext_list_sigsize, vext::kListChunk);
      if (!chunk) {
        ose::set_sig_no(*req, vext::kList);
        reply(req, vext::kNoBuffer);
        break;
      }
      fill_list_header(chunk, argv_text);
      entries = 0;
    }
    if (total == 0) break;
    const VextFile* f = st.vext_list[i];
    u32 at = vext::kFirstEntry + entries * vext::kEntrySize;
    put32(chunk, at, f->size);
    ose::wire::putstr(chunk, at + vext::kEntryName, vext::kEntryNameSize, f->name);
    if (++entries == st.vext_entries_per_signal) {
      send_chunk(&chunk, entries, i + 1 < total, to);
      ose::set_pri(ose::get_pri(ose::current_process()));
    }
  }
  if (chunk) send_chunk(&chunk, entries, false, to);
  if (*req) ose::free_buf(req);
  dize_freeenv(argv);
}

// The descriptor of a request, or null after answering it with status 7. A
// descriptor is its owner's only: a request of a client that died, still
// queued when its number went to the next owner, must not go on with it.
VextDescriptor* get_fildes(ose::SIGNAL** sig) {
  VextState& st = *vext_state();
  u32 fd = ose::sigsize(sig) >= vext::kDescriptor + 4 ? get32(*sig, vext::kDescriptor) : vext::kDescriptors;
  if (fd < vext::kDescriptors && st.fds[fd].in_use && st.fds[fd].client == ose::sender(sig)) return &st.fds[fd];
  reply(sig, vext::kBadDescriptor);
  return nullptr;
}

void handle_vext_open(ose::SIGNAL** sig) {
  VextState& st = *vext_state();
  u32 fd = 0;
  while (fd < vext::kDescriptors && st.fds[fd].in_use) ++fd;
  if (fd == vext::kDescriptors) return reply(sig, vext::kNoDescriptor);
  // The name must end within its field (a 32-character name ends on the
  // byte after it): nothing past the field is read.
  u32 size = ose::sigsize(sig);
  const char* name = size > vext::kName ? reinterpret_cast<const char*>(ose::bytes(*sig) + vext::kName) : "";
  // A request that ends before the name gives a field of 0, which no length is below, so it is
  // answered as an unknown document.
  u32 field = size > vext::kName ? std::min(vext::kNameField + 1, size - vext::kName) : 0;
  const VextFile* doc = strnlen(name, field) < field ? find_in(st.vext_list, name) : nullptr;
  if (!doc) return reply(sig, vext::kNoDocument);
  ose::PROCESS client = ose::sender(sig);
  // The watch comes before the slot is filled, so a refused watch leaves the descriptor free.
  if (!dize_watch(client, vext::kClientDied, watch_word(fd))) return reply(sig, vext::kNoBuffer);
  st.fds[fd] = {1, client, doc, 0};
  if (!room_for(sig, vext::kDescriptor + 4)) return ose::free_buf(sig);
  put32(*sig, vext::kDescriptor, fd);
  reply(sig, vext::kDone);
}

void handle_vext_seek(ose::SIGNAL** sig) {
  VextDescriptor* d = get_fildes(sig);
  if (!d) return;
  u32 offset = ose::sigsize(sig) >= vext::kOffset + 4 ? get32(*sig, vext::kOffset) : 0;
  // The position never passes the end, or the subtraction in handle_vext_read would wrap round:
  // offset 250 in a document of 100 bytes becomes 100, and the next read copies nothing.
  d->position = std::min(offset, d->doc->size);
  reply(sig, vext::kDone);
}

// Each call sends one chunk and puts the request back in the queue with what is still wanted, so
// other waiting signals get their turn during a long read. Were kChunkText 400, a read of 1000
// would take three rounds of 400, 400 and 200.
void handle_vext_read(ose::SIGNAL** sig) {
  VextDescriptor* d = get_fildes(sig);
  if (!d) return;
  ose::PROCESS to = ose::sender(sig);
  if (!room_for(sig, vext::kWanted + 4)) return ose::free_buf(sig);
  ose::SIGNAL* chunk = nalloc(vext::kChunkSize, vext::kReadChunk);
  if (!chunk) {
    put32(*sig, vext::kWanted, 0);
    return reply(sig, vext::kNoBuffer);
  }
  u32 wanted = get32(*sig, vext::kWanted);
  u32 n = std::min(vext::kChunkText, wanted);
  u32 copied = std::min(n, d->doc->size - d->position);
  memcpy(ose::bytes(chunk) + vext::kText, d->doc->text + d->position, copied);
  d->position += copied;
  put32(chunk, vext::kCopied, copied);
  // Counts down by the share asked for, not by the bytes copied, so past the document's end chunks
  // with 0 bytes go on until the wanted count is used up.
  wanted -= n;
  put32(chunk, vext::kMore, wanted != 0);
  put32(chunk, vext::kStatus, vext::kDone);
  if (wanted) {
    // Behind the signals already waiting, still from the requester.
    put32(*sig, vext::kWanted, wanted);
    // get_fildes compares the sender with the descriptor's client again on the next round and
    // would refuse the request if it came from this process.
    ose::send_w_s(sig, to, ose::current_process());
  } else {
    ose::free_buf(sig);
  }
  ose::send(&chunk, to);
}

void handle_vext_close(ose::SIGNAL** sig) {
  VextDescriptor* d = get_fildes(sig);
  if (!d) return;
  // The slot's index is the watch word that the open registered. The watch is cancelled as the
  // client lives on, and this must happen before the slot forgets the client.
  dize_unwatch(d->client, vext::kClientDied, watch_word(static_cast<u32>(d - vext_state()->fds)), true);
  *d = {};
  reply(sig, vext::kDone);
}

void dize_handle_vext_attach(ose::SIGNAL** sig) {
  VextState& st = *vext_state();
  u32 fd = ose::sigsize(sig) >= vext::kDescriptor + 4 ? get32(*sig, vext::kDescriptor) : vext::kDescriptors;
  ose::PROCESS client = ose::sender(sig);
  dize_unwatch(client, vext::kClientDied, watch_word(fd));
  // The slot is cleared only if the dead client still holds it; after a close it may belong to
  // someone else.
  if (fd < vext::kDescriptors && st.fds[fd].in_use && st.fds[fd].client == client) st.fds[fd] = {};
  ose::free_buf(sig);
}

void handle_vext_parser_hunt(ose::SIGNAL** sig) {
  VextState& st = *vext_state();
  ose::PROCESS parser = st.vext_parser_pid = ose::sender(sig);
  if (ose::sigsize(sig) >= 24) dize_advertise_vext(get32(*sig, 16), ose::wire::get16(*sig, 20));
  // One watch a parser, renewed by a management process created again (whose
  // name-service client then hunts the parser once more).
  if (dize_ctx()->watches.count({parser, vext::kParserDied}) || dize_watch(parser, vext::kParserDied, nullptr))
    return ose::free_buf(sig);
  // No buffer for the watch: the hunt's own buffer watches it, for this process only.
  ose::set_sig_no(*sig, vext::kParserDied);
  ose::attach(sig, parser);
}

}  // namespace

VextState* vext_state() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return nullptr;
  auto& slot = ctx->libraries[&kTag];
  if (!slot) slot = std::make_shared<VextState>();
  return static_cast<VextState*>(slot.get());
}

void dize_init_vext(uint32_t ezns) {
  VextState& st = *vext_state();
  for (u32 i = 0; i < vext::kDescriptors; ++i) st.fds[i] = {}, st.fdmap[i] = {};
  st.vext_parser_pid = 0;
  st.sent_vext_available = 0;
  if (u32 status = ezns_SubscribeName(ezns, "vextParserService", vext_addcb, vext_rmcb, 0)) {
    genevent(&amcpevt_ezns_failure, status);
    ose::assertion_failed("status == EZNS_OK", "../../src/dize_vext", __LINE__);
  }
}

// The service's process carries the name without the card's namespace suffix.
void vext_addcb(const char*, const char* service, uint32_t) {
  std::string name = service ? service : "";
  zorl_strip_namespace(name.data());
  name.resize(strlen(name.c_str()));
  dize_hunt_vext(name.c_str());
}

void vext_rmcb(const char*, const char*, uint32_t) {}

// Does its work once the event manager and the parser are both known, and then not again until the
// flag is cleared by the parser's death or by dize_init_vext.
void dize_advertise_vext(uint32_t delta, uint32_t slot) {
  ModuleContext* ctx = dize_ctx();
  VextState& st = *vext_state();
  if (!ctx->dize_evtmgr_pid || !st.vext_parser_pid || st.sent_vext_available) return;
  char* argv = dize_getenv("ARGV");
  // strncpy adds no NUL to a text of 64 characters or more; the zeroed 65th byte ends it.
  char text[65] = {};
  if (argv) strncpy(text, argv, 64);
  dize_freeenv(argv);
  build_vext_list(text, delta, slot);
  st.sent_vext_available = 1;
}

bool dize_vext_signal(ose::SIGNAL** sig) {
  switch (ose::sig_no(*sig)) {
    case vext::kList: dize_get_vext_list(sig); return true;
    case vext::kOpen: handle_vext_open(sig); return true;
    case vext::kSeek: handle_vext_seek(sig); return true;
    case vext::kRead: handle_vext_read(sig); return true;
    case vext::kClose: handle_vext_close(sig); return true;
    case vext::kClientDied: dize_handle_vext_attach(sig); return true;
    case vext::kParserHunt: handle_vext_parser_hunt(sig); return true;
    case vext::kParserDied:
      dize_unwatch(ose::sender(sig), vext::kParserDied, nullptr);
      vext_state()->sent_vext_available = 0;
      ose::free_buf(sig);
      return true;
    default: return false;
  }
}

uint32_t dize_vext_count() { return static_cast<uint32_t>(vext_state()->vext_list.size()); }
const VextFile* dize_vext_at_index(uint32_t i) {
  VextState& st = *vext_state();
  return i < st.vext_list.size() ? st.vext_list[i] : nullptr;
}
