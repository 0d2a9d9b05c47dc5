// The module's schema documents, served to the schema parser service by the
// management process: list, open, seek, read and close over signals, and the
// client library a reader process links.
#pragma once

#include <cstdint>

#include "ose/ose.h"

// One record per document in the module's data.
struct VextFile {
  const char* name;
  uint32_t size;
  const char* text;
};

// The records of a module by the link address its DIZE_VEXTFILES gives them.
struct VextRegistryEntry {
  uint32_t link_address;
  const VextFile* file;
};

namespace vext {
constexpr ose::SIGSELECT kList = 0x1812, kListChunk = 0x1813, kOpen = 0x1814, kOpenReply = 0x1815,
                         kSeek = 0x1816, kSeekReply = 0x1817, kRead = 0x1818, kReadChunk = 0x1819,
                         kClose = 0x181A, kCloseReply = 0x181B, kClientDied = 0x180F, kServerDied = 0x180E,
                         kTimedHunt = 0x1810, kParserHunt = 0x181C, kParserDied = 0x181D;
constexpr uint32_t kDescriptors = 16;
constexpr uint32_t kRequestSize = 160, kChunkSize = 512, kChunkText = 484;
constexpr uint32_t kNameField = 32;
// Server statuses and client errors.
constexpr uint32_t kDone = 0, kServerGone = 1, kNoBuffer = 2, kNoDocument = 4, kNoDescriptor = 5,
                   kBadDescriptor = 7, kNameTooLong = 8, kNegativeOffset = 9;
// List chunk fields.
constexpr uint32_t kStatus = 8, kEntries = 16, kMore = 20, kArgv = 24, kModule = 89, kSlot = 124, kFirstEntry = 128,
                   kEntrySize = 32, kEntryName = 4, kEntryNameSize = 28;
// Fields of the other requests and replies.
constexpr uint32_t kDescriptor = 16, kName = 16, kOffset = 20, kWanted = 20, kCopied = 16, kText = 24;
}  // namespace vext

// ---- management process ----------------------------------------------------------
void dize_init_vext(uint32_t ezns);
void vext_addcb(const char* path, const char* service, uint32_t user);
void vext_rmcb(const char* path, const char* service, uint32_t user);
void dize_advertise_vext(uint32_t delta, uint32_t slot);
// True when the signal is one of the service's; it is then consumed.
bool dize_vext_signal(ose::SIGNAL** sig);
// The documents in dependency order, once announced (for inspection).
uint32_t dize_vext_count();
const VextFile* dize_vext_at_index(uint32_t i);

// ---- client library ----------------------------------------------------------------
int vext_open(const char* server, const char* file);
int vext_read(int fd, void* buf, int count);
int vext_seek(int fd, int offset);
int vext_close(int fd);
uint32_t vext_last_error();
ose::PROCESS dize_timed_hunt(const char* name, ose::OSTIME ms);
ose::PROCESS fd2pid(int fd, int* err);
