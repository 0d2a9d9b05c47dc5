/*
 * Exchanges signals with a document server through a recorder process. Calls with one answer go
 * through ask, while list and read gather chunks until one says that no more follow. The document
 * method joins them: open, read until the text runs out, close. Silence from the server becomes an
 * exception; a status it reports does not.
 */
#include "peers/vext_parser.h"

#include <algorithm>
#include <stdexcept>

#include "ose/wire.h"
#include "publish.h"

namespace peers {

namespace {

// Bounds one wait, not a whole call: list and read start it afresh for every chunk.
constexpr ose::OSTIME kAnswerMs = 10000;

std::vector<uint8_t> request(ose::SIGSELECT no, uint32_t fd = 0, uint32_t arg = 0) {
  std::vector<uint8_t> b(vextp::kRequestSize, 0);
  ose::wire::put32(b.data(), 0, no);
  ose::wire::put32(b.data(), vextp::kDescriptor, fd);
  ose::wire::put32(b.data(), vextp::kOffset, arg);
  return b;
}

}  // namespace

VextParser::VextParser(ose::Kernel& kernel) : rec_(kernel, kProcessName) {
  detail::publish_service(kProcessName, rec_.pid());
}

Reply VextParser::ask(ose::PROCESS server, std::vector<uint8_t> req, ose::SIGSELECT answer) {
  rec_.send(server, req);
  auto r = rec_.wait_for(answer, kAnswerMs);
  if (!r) throw std::runtime_error("no answer from the document server");
  return *r;
}

VextListing VextParser::list(ose::PROCESS server) {
  VextListing out;
  rec_.send(server, {0, 0, 0x18, 0x12});
  for (;;) {
    auto r = rec_.wait_for(vextp::kListChunk, kAnswerMs);
    if (!r) throw std::runtime_error("no list chunk");
    // A list request that came back carries only its status.
    if (r->bytes.size() < vextp::kFirstEntry) {
      out.status = r->u32(vextp::kStatus);
      return out;
    }
    uint32_t n = r->u32(vextp::kEntries);
    for (uint32_t i = 0; i < n; ++i) {
      size_t at = vextp::kFirstEntry + i * vextp::kEntrySize;
      out.documents.emplace_back(r->str(at + 4, 28), r->u32(at));
    }
    // Read before the move below, which takes the reply's bytes away.
    bool more = r->u32(vextp::kMore) != 0;
    out.chunks.push_back(std::move(*r));
    if (!more) return out;
  }
}

Reply VextParser::open_raw(ose::PROCESS server, const std::string& field) {
  std::vector<uint8_t> req = request(vextp::kOpen);
  // A field longer than the room after kName is cut; a shorter one keeps the zero fill behind it.
  std::copy_n(field.begin(), std::min(field.size(), req.size() - vextp::kName), req.begin() + vextp::kName);
  return ask(server, req, vextp::kOpenReply);
}

Reply VextParser::seek(ose::PROCESS server, uint32_t fd, uint32_t offset) {
  return ask(server, request(vextp::kSeek, fd, offset), vextp::kSeekReply);
}

VextRead VextParser::read(ose::PROCESS server, uint32_t fd, uint32_t count) {
  VextRead out;
  rec_.send(server, request(vextp::kRead, fd, count));
  for (;;) {
    auto r = rec_.wait_for(vextp::kReadChunk, kAnswerMs);
    if (!r) throw std::runtime_error("no read chunk");
    out.status = r->u32(vextp::kStatus);
    if (out.status) return out;
    // The server's count is limited to the bytes that really follow kText: a count of 50 with 20
    // bytes there gives 20. The inner min keeps the unsigned subtraction from wrapping when the
    // signal is shorter than kText.
    uint32_t n = std::min<uint32_t>(r->u32(vextp::kCopied),
                                    static_cast<uint32_t>(r->bytes.size() - std::min(r->bytes.size(), vextp::kText)));
    out.sizes.push_back(n);
    out.more.push_back(r->u32(vextp::kMore));
    out.text.append(reinterpret_cast<const char*>(r->bytes.data()) + vextp::kText, n);
    if (!out.more.back()) return out;
  }
}

Reply VextParser::close(ose::PROCESS server, uint32_t fd) {
  return ask(server, request(vextp::kClose, fd), vextp::kCloseReply);
}

std::string VextParser::document(ose::PROCESS server, const std::string& name, uint32_t chunk) {
  Reply o = open(server, name);
  if (o.u32(vextp::kStatus)) return {};
  uint32_t fd = o.u32(vextp::kDescriptor);
  std::string text;
  for (;;) {
    VextRead r = read(server, fd, chunk);
    text += r.text;
    // A read shorter than asked marks the end, so 200 bytes in chunks of 100 take three reads, the
    // last one empty. A bad status also ends the loop, keeping the text gathered so far.
    if (r.status || r.text.size() < chunk) break;
  }
  close(server, fd);
  return text;
}

}  // namespace peers
