// The schema parser service "vextParserService": it publishes its name, so
// that each load module's management process finds it and announces its
// schema documents, and it lists, opens, seeks, reads and closes documents of
// a management process over the document signals. Each call is sent from the
// parser's process and waits for the answers there.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ose/kernel.h"
#include "peers/recorder.h"

namespace peers {

namespace vextp {
constexpr ose::SIGSELECT kList = 0x1812, kListChunk = 0x1813, kOpen = 0x1814, kOpenReply = 0x1815, kSeek = 0x1816,
                         kSeekReply = 0x1817, kRead = 0x1818, kReadChunk = 0x1819, kClose = 0x181A,
                         kCloseReply = 0x181B;
constexpr size_t kStatus = 8, kEntries = 16, kMore = 20, kArgv = 24, kModule = 89, kSlot = 124, kFirstEntry = 128,
                 kEntrySize = 32, kDescriptor = 16, kName = 16, kOffset = 20, kWanted = 20, kCopied = 16, kText = 24;
constexpr uint32_t kRequestSize = 160;
}  // namespace vextp

struct VextListing {
  uint32_t status = 0;  // of a list request that came back
  std::vector<Reply> chunks;
  std::vector<std::pair<std::string, uint32_t>> documents;  // name, size
};

struct VextRead {
  uint32_t status = 0;  // of the last chunk
  std::vector<uint32_t> sizes;  // bytes of each chunk
  std::vector<uint32_t> more;   // its more-flag
  std::string text;
};

class VextParser {
 public:
  static constexpr char kProcessName[] = "vextParserService";

  explicit VextParser(ose::Kernel& kernel);
  VextParser(const VextParser&) = delete;
  VextParser& operator=(const VextParser&) = delete;

  ose::PROCESS pid() const { return rec_.pid(); }
  Recorder& mailbox() { return rec_; }

  VextListing list(ose::PROCESS server);
  // The name field's bytes as given (no terminator is added past them).
  Reply open_raw(ose::PROCESS server, const std::string& field);
  Reply open(ose::PROCESS server, const std::string& name) { return open_raw(server, name + '\0'); }
  Reply seek(ose::PROCESS server, uint32_t fd, uint32_t offset);
  VextRead read(ose::PROCESS server, uint32_t fd, uint32_t count);
  Reply close(ose::PROCESS server, uint32_t fd);
  // A whole document, read in chunks of `chunk` bytes; empty when it cannot be opened.
  std::string document(ose::PROCESS server, const std::string& name, uint32_t chunk = 1000);

 private:
  Reply ask(ose::PROCESS server, std::vector<uint8_t> req, ose::SIGSELECT answer);
  Recorder rec_;
};

}  // namespace peers
