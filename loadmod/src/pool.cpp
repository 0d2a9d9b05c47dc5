// The pool allocator of interrupt processes, and the walks of a block's
// signal pool: a listing of every buffer, and the corruption test of the
// block error handler. Dumps are shown as HTML as well as text.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "heap_block.h"
#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/wire.h"
#include "utils/fmt.h"
#include "utils/sysmem.h"

using ose::PROCESS;
using ose::SIGNAL;
using ose::wire::get32;
using ose::wire::put32;

namespace {

constexpr ose::SIGSELECT kPoolBlock = 0x1808;
constexpr ose::SIGSELECT kSecureBlock = 0x1809;
constexpr char kWipe = '*';
constexpr uint32_t kPreview = 10;
constexpr int kNameField = 15;
constexpr ose::OSTIME kRecheck = 1000;
constexpr int kChecks = 3;

SIGNAL* buffer_of(void* p) { return reinterpret_cast<SIGNAL*>(static_cast<uint8_t*>(p) - blk::kPoolHead); }

bool gone(PROCESS pid) {
  ose::PROCESS_TYPE t = ose::get_ptype(pid);
  return t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL;
}

// Lets the processes of the caller's priority run first.
void yield() { ose::set_pri(ose::get_pri(ose::current_process())); }

void append_text(std::string& out, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = b[i];
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
  }
}

}  // namespace

// ---- DizePool ---------------------------------------------------------------------------------

// A pool block is a signal buffer: its number word, a spare word, then the
// client prefix that every block carries, so that nothing of the operating
// system's buffer is written over.
DizePool::DizePool() : Allocator(kPoolMagic) {}

void* DizePool::allocate(MemoryClient*, unsigned int size) {
  if (size > blk::kSizeMask - blk::kPoolHead) return nullptr;
  uint32_t total = size + blk::kPoolHead;
  SIGNAL* buf = nullptr;
  ModuleContext* ctx = dize_ctx();
  if (uint32_t handle = ctx ? ctx->zorl_pool_info_bios_handle : 0) {
    ZORL_POOL_INFO req{};
    req.operation = ZORL_POOL_ALLOCATE;
    req.pid = ose::current_process();
    req.size = total;
    if (ose::biosCall(handle, reinterpret_cast<uintptr_t>(&req)) == 0) {
      if (!req.result || !req.buffer) {
        zzmalloc_failed(&req);
        return nullptr;
      }
      buf = req.buffer;
    }
  }
  if (!buf) {
    // The kernel kills a process whose pool cannot give the buffer: ask first.
    ose::PoolInfo pool{};
    if (!ose::get_pool_info(ose::current_process(), &pool)) return nullptr;
    uint32_t cls = round_in_pool(pool.sizes, total - 1);
    if (!cls || pool.room < uint64_t{cls} + pool.overhead) return nullptr;
    buf = ose::alloc(total, kPoolBlock);
  }
  uint8_t* b = ose::bytes(buf);
  put32(b, 4, 0);
  uint8_t* h = b + 8;
  blk::set_header(h, blk::kAllocated, total);
  put32(h, 4, 0);
  put32(h, 8, 0);
  blk::set_owner(h, nullptr);
  return b + blk::kPoolHead;
}

void DizePool::free(MemoryClient*, void* p) {
  if (!p) return;
  SIGNAL* buf = buffer_of(p);
  if (ose::sig_no(buf) == kSecureBlock) memset(p, kWipe, ose::sigsize(&buf) - blk::kPoolHead);
  uint8_t* h = blk::hdr(p);
  blk::set_header(h, blk::kFree, blk::size(h));
  ose::restore(buf);
  ose::free_buf(&buf);
}

void* dize_malloc_secure_pool(uint32_t size) {
  void* p = sys::malloc(size);
  if (!p) return nullptr;
  void* base = blk::block_of(p);
  const MemoryClient* owner = blk::owner(blk::hdr(base));
  // A heap block has no number word to mark: only pool blocks become secure.
  if (owner && owner->allocator->magic == Allocator::kPoolMagic) ose::set_sig_no(buffer_of(base), kSecureBlock);
  return p;
}

void zzmalloc_failed(ZORL_POOL_INFO*) {}

uint32_t round_in_pool(const uint32_t* poolcb, uint32_t size) {
  if (!poolcb) return 0;
  for (uint32_t i = 1; i <= poolcb[0]; ++i)
    if (poolcb[i] > size) return poolcb[i];
  return 0;
}

// ---- dumps -----------------------------------------------------------------------------------------

void vHexDump(DumpPrint print, void*, const void* data, uint32_t count, uint32_t offset, const char* title,
              char type) {
  if (title) print("  <B>%s</B>\r\n", title);
  uint32_t unit = 1;
  const char* format = " %02x";
  bool relative = false;
  switch (type) {
    case '1': relative = true; break;
    case '2': unit = 2, format = " %04x", relative = true; break;
    case '4': unit = 4, format = " %08lx", relative = true; break;
    case 'L':
    case 'l': unit = 4, format = " %08lx"; break;
    case 'P':
    case 'p': unit = 4, format = "%08lx"; break;
    case 'r': unit = 4, format = "%08lx", relative = true; break;
    case 'S':
    case 's': unit = 2, format = " %04x"; break;
    default: break;
  }
  bool text_only = type == 'a';
  auto* start = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(data) & ~uintptr_t{unit - 1});
  if (unit > 1) count = (count + unit - 1) / unit * unit;
  uint32_t line_offset = offset;
  for (uint32_t done = 0; done < count; done += 16) {
    const uint8_t* line = start + done;
    uint32_t n = std::min(16u, count - done);
    if (!text_only) {
      print("  0x%06lx  ", static_cast<unsigned long>(relative ? line_offset : done + offset));
      for (uint32_t i = 0; i < n; i += unit) {
        if (unit == 4) print(format, static_cast<unsigned long>(get32(line, i)));
        else print(format, static_cast<unsigned>(unit == 2 ? ose::wire::get16(line, i) : line[i]));
      }
      print("%*s", static_cast<int>((16 - n) / unit * (2 * unit + 1) + 3), "");
      line_offset += 16 / unit;
    }
    std::string text;
    append_text(text, line, n);
    print("%s", text.c_str());
    if (!text_only) print("\r\n");
  }
}

void vDumpAscii(DumpPrint print, PROCESS pid, const void* address, uint32_t count) {
  uint32_t n = std::min(count, kPreview);
  uint8_t copy[kPreview];
  if (!ose::read_memory(pid, address, copy, n)) {
    print("??????????");
    return;
  }
  vHexDump(print, nullptr, copy, n, 0, nullptr, 'a');
  print("%.*s", static_cast<int>(kPreview - n), "..........");
}

void vDumpListPidRef(DumpPrint print, PROCESS pid, PROCESS owner) {
  if (pid == owner) {
    print("(owner)         ");
    return;
  }
  ose::PROCESS_TYPE t = ose::get_ptype(pid);
  if (t == ose::OS_ZOOMBIE) {
    print("(killed)   ");
    return;
  }
  if (t == ose::OS_ILLEGAL) {
    print("(illegal)  ");
    return;
  }
  std::optional<std::string> name = process_name(pid);
  if (!name) return;
  if (name->size() > static_cast<size_t>(kNameField)) name = name->substr(name->size() - kNameField);
  print("%-*s ", kNameField, name->c_str());
}

void vDumpPidNameRef(DumpPrint print, PROCESS pid, int kind) {
  if (!pid) {
    print(kind == 1 ? "(krn)" : "(free)");
    return;
  }
  ose::PROCESS_TYPE t = ose::get_ptype(pid);
  if (t == ose::OS_ZOOMBIE) print("(killed)");
  else if (t == ose::OS_ILLEGAL) print("(illegal)");
  else print("%s", process_name(pid).value_or("").c_str());
}

void dumpPool(DumpPrint print, PROCESS pid) {
  switch (ose::get_ptype(pid)) {
    case ose::OS_PHANTOM: print("Phantom pid (no pool): 0x%x\n", pid); return;
    case ose::OS_ZOOMBIE: print("Zoombie pid (no pool): 0x%x\n", pid); return;
    case ose::OS_ILLEGAL: print("Illegal pid (no pool): 0x%x\n", pid); return;
    default: break;
  }
  print("ADDRESS    SIGNO      ASCII        SIGSIZE SENDER          ADDRESSEE       OWNER\n");
  unsigned long valid = 0, invalid = 0, sum = 0;
  std::map<PROCESS, bool> pools;  // looked up once per id
  auto is_pool = [&](PROCESS id) {
    auto [it, fresh] = pools.try_emplace(id, false);
    if (fresh) it->second = ose::pool_valid(id);
    return it->second;
  };
  SIGNAL* next = nullptr;
  if (ose::get_pool_sig_info(pid, nullptr, nullptr, &next) != 5) next = nullptr;
  while (next) {
    SIGNAL* sig = next;
    yield();
    ose::SigInfo info{};
    int r = ose::get_pool_sig_info(pid, sig, &info, &next);
    if ((r == 1 || r == 2) && info.owner && gone(info.owner)) continue;
    print("%#10lx ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sig)));
    if (r == 1) {
      ++valid;
    } else if (r == 2) {
      ++invalid;
      print("No valid endmark found\r\n");
      print("%#10lx ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sig)));
    } else {
      // The walk cannot go on past such a buffer.
      if (r == 3) {
        ++invalid;
        print("The signal's administration block is faulty\r\n");
      } else if (r == 4) print("The signal's address is wild (inside a pool)\r\n");
      else if (r == 5) print("The signal's address is wild (not inside any pool)\r\n");
      else print("Strange return value (%d) from get_sig_info\r\n", r);
      break;
    }
    print("0x%08lx ", static_cast<unsigned long>(info.number));
    vDumpAscii(print, info.owner, sig, info.size);
    print("%10lu ", static_cast<unsigned long>(info.size));
    if (!info.owner && is_pool(info.addressee)) {
      if (info.sender) vDumpListPidRef(print, info.sender, info.owner);
      else print("(unknown)  ");
      print("(pool)          ");
      vDumpPidNameRef(print, info.owner, 2);
    } else {
      vDumpListPidRef(print, info.sender, info.owner);
      vDumpListPidRef(print, info.addressee, info.owner);
      vDumpPidNameRef(print, info.owner, 1);
    }
    print("\r\n");
    sum += info.size;
  }
  print("\nValid signals..: %lu\r\n", valid);
  print("Invalid signals: %lu\r\n", invalid);
  print("Sigsize sum....: %lu\r\n", sum);
}

int corruptPool(PROCESS pid) {
  SIGNAL* next = nullptr;
  if (ose::get_pool_sig_info(pid, nullptr, nullptr, &next) != 5) return 0;
  while (next) {
    SIGNAL* sig = next;
    yield();
    // A buffer caught while it changes gets two more looks, a second apart.
    bool sound = false;
    for (int look = 0; look < kChecks && !sound; ++look) {
      if (look) ose::delay(kRecheck);
      ose::SigInfo info{};
      int r = ose::get_pool_sig_info(pid, sig, &info, &next);
      sound = r == 1 || (r == 2 && info.owner && gone(info.owner));
    }
    if (!sound) return 1;
  }
  return 0;
}
