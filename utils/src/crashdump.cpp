// Crash dumps: register records, their dump, the back-chain walk over a
// memory image and the date line of a report.
#include "utils/crashdump.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ose/wire.h"
#include "utils/fmt.h"
#include "utils/platform.h"
#include "utils/strutil.h"

namespace {

constexpr uint32_t kReturn = 0x4E800020;      // blr
constexpr uint32_t kSaveLinkReg = 0x7C0802A6;  // mflr r0
constexpr uint32_t kExceptionFrame = 0xC50;    // the saved lr of an exception frame
constexpr int kMaxFrames = 50;

uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Word at a target address; 0 where the image holds no four bytes.
uint32_t word_at(const PpcImage* image, uint32_t addr) {
  if (!image) return 0;
  for (uint32_t i = 0; i < image->count; ++i) {
    const PpcSegment& s = image->segments[i];
    if (addr >= s.address && addr - s.address <= s.length && s.length - (addr - s.address) >= 4)
      return ose::wire::get32(s.bytes, addr - s.address);
  }
  return 0;
}

// Appends at the text's end; room left.
struct Out {
  char* buf;
  size_t size;
  size_t used;
  Out(char* b, size_t s) : buf(b), size(s), used(b && s ? strnlen(b, s) : s) {}
  size_t room() const { return used < size ? size - used : 0; }
  template <typename... A>
  void put(const char* fmt, A... args) {
    if (!room()) return;
    size_t left = sys::snrprintf(buf + used, room(), fmt, args...);
    used = left ? size - left : size;
  }
};

uint32_t saved_return(const PpcImage* image, uint32_t sp) {
  uint32_t ret = word_at(image, sp + 4);
  return ret == kExceptionFrame ? word_at(image, sp + 20) : ret;
}

}  // namespace

int validAddress(uint32_t addr, const AddrRange* ranges) {
  for (const AddrRange* r = ranges; r && r->start < r->end; ++r)
    if (addr >= r->start && addr < r->end) return 1;
  return 0;
}

__attribute__((noinline)) PpcReg* initPpcReg(PpcReg* rec) {
  *rec = {};
  rec->r[1] = addr32(__builtin_frame_address(0));
  rec->lr = addr32(__builtin_return_address(0));
  rec->srr0 = rec->lr;
  return rec;
}

PpcReg* convertPpcReg(PpcReg* rec, const PpcException* exc, const PpcImage* image) {
  *rec = {};
  uint32_t save = exc->word[10];
  for (uint32_t i = 0; i < 32; ++i) rec->r[i] = word_at(image, save + 4 * i);
  rec->cr = word_at(image, save + 128);
  rec->xer = word_at(image, save + 132);
  rec->lr = word_at(image, save + 136);
  rec->ctr = word_at(image, save + 140);
  rec->srr0 = exc->word[0];
  rec->oldSP = exc->word[1];
  rec->srr1 = exc->word[2];
  rec->vec = exc->word[3];
  rec->oldLR = rec->lr;
  return rec;
}

uint32_t findReg(const char* key, const char* text) {
  const char* at = text && key ? strstr(text, key) : nullptr;
  return at ? static_cast<uint32_t>(strtoul(at + strlen(key), nullptr, 16)) : 0;
}

PpcReg* initPpcRegPcb(PpcReg* rec, const ose::PCB* pcb) {
  *rec = {};
  if (!pcb || !pcb->registers) return rec;
  const char* text = pcb->registers;
  for (int i = 0; i < 32; ++i) {
    char key[8];
    sys::snprintf(key, sizeof key, "R%d=", i);
    rec->r[i] = findReg(key, text);
  }
  rec->cr = findReg("CR=", text);
  rec->lr = findReg("LR=", text);
  rec->srr0 = findReg("PC=", text);
  rec->srr1 = findReg("MSR=", text);
  rec->ctr = findReg("CTR=", text);
  rec->xer = findReg("XER=", text);
  return rec;
}

size_t dumpRegs(char* buf, size_t size, const PpcReg* rec) {
  PpcReg now;
  if (!rec) rec = initPpcReg(&now);
  Out o(buf, size);
  o.put("General Registers:\n");
  static const char* const lines[] = {
      "r0:  0x%08x  r1:  0x%08x  r2:  0x%08x  r3:  0x%08x\n", "r4:  0x%08x  r5:  0x%08x  r6:  0x%08x  r7:  0x%08x\n",
      "r8:  0x%08x  r9:  0x%08x  r10: 0x%08x  r11: 0x%08x\n", "r12: 0x%08x  r13: 0x%08x  r14: 0x%08x  r15: 0x%08x\n",
      "r16: 0x%08x  r17: 0x%08x  r18: 0x%08x  r19: 0x%08x\n", "r20: 0x%08x  r21: 0x%08x  r22: 0x%08x  r23: 0x%08x\n",
      "r24: 0x%08x  r25: 0x%08x  r26: 0x%08x  r27: 0x%08x\n", "r28: 0x%08x  r29: 0x%08x  r30: 0x%08x  r31: 0x%08x\n",
  };
  for (int i = 0; i < 8; ++i) o.put(lines[i], rec->r[4 * i], rec->r[4 * i + 1], rec->r[4 * i + 2], rec->r[4 * i + 3]);
  o.put("oldSP:   0x%08x\n", rec->oldSP);
  o.put("oldLR:   0x%08x\n", rec->oldLR);
  o.put("ctr:     0x%08x\n", rec->ctr);
  o.put("xer:     0x%08x\n", rec->xer);
  o.put("cr:      0x%08x\n", rec->cr);
  o.put("lr:      0x%08x\n", rec->lr);
  o.put("srr0:    0x%08x (faulting pc)\n", rec->srr0);
  o.put("srr1:    0x%08x (The state of MSR at time of exception)\n", rec->srr1);
  o.put("dar:     0x%08x (Address of the last (fault) access)\n", rec->dar);
  o.put("vec:     0x%08x (vector offset in exception vector)\n", rec->vec);
  return o.room();
}

int getFunctionType(uint32_t pc, const AddrRange* codeRanges, const PpcImage* image) {
  uint32_t addr = pc;
  // One byte at a time, not one instruction.
  while (validAddress(addr, codeRanges) && word_at(image, addr) != kReturn) --addr;
  if (!validAddress(addr, codeRanges)) return kInvalidFunction;
  return word_at(image, addr + 4) == kSaveLinkReg ? kOrdinaryFunction : kLeafFunction;
}

size_t dumpStack(char* buf, size_t size, const PpcReg* rec, const AddrRange* codeRanges,
                 const AddrRange* stackRanges, const PpcImage* image) {
  Out o(buf, size);
  o.put("\nBegin Stack Trace\n");
  if (!rec) {
    void* frames[kMaxFrames + 1];
    int n = backtrace(frames, kMaxFrames + 1);
    for (int i = 1; i < n; ++i) o.put("0x%08x\n", addr32(frames[i]));
    o.put("End Stack Trace\n");
    return o.room();
  }
  bool invalid = false;
  switch (getFunctionType(rec->srr0, codeRanges, image)) {
    case kLeafFunction:
      o.put("0x%08x - This is a leaf function.\n", rec->srr0);
      o.put("0x%08x\n", rec->lr - 4);
      break;
    case kInvalidFunction:
      o.put("0x%08x - This is an invalid function.\n", rec->srr0);
      o.put("0x%08x\n", rec->lr - 4);
      invalid = true;
      break;
    default:
      o.put("0x%08x\n", rec->srr0);
      break;
  }
  uint32_t sp = rec->r[1];
  if (!validAddress(sp, stackRanges)) {
    o.put("End Stack Trace\n");
    o.put("dumpStack: Encountered corrupted stack pointer 0x%x.\n", sp);
    return o.room();
  }
  if (invalid) {
    uint32_t ret = saved_return(image, sp);
    o.put(validAddress(ret, codeRanges) ? "0x%08x\n" : "0x%08x - This is an invalid function.\n", ret);
  }
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    uint32_t next = word_at(image, sp);
    if (!next) break;
    sp = next;
    if (!validAddress(sp, stackRanges)) {
      o.put("End Stack Trace\n");
      o.put("dumpStack: Encountered corrupted stack pointer 0x%x.\n", sp);
      return o.room();
    }
    uint32_t ret = saved_return(image, sp);
    if (!validAddress(ret, codeRanges)) {
      o.put("End Stack Trace\n");
      o.put("dumpStack: Encountered corrupted program counter 0x%x.\n", ret);
      return o.room();
    }
    o.put("0x%08x\n", ret);
  }
  o.put("End Stack Trace\n");
  return o.room();
}

size_t dumpDateTimeSlot(char* buf, size_t size) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  time_t secs = static_cast<time_t>(ose::calendar_seconds());
  uint32_t micros = ose::calendar_micros();
  tm t{};
  localtime_r(&secs, &t);
  Out o(buf, size);
  o.put("Date: %u-%s-%u    Time: %2u:%02u:%02u.%02u    Slot: %d\n", static_cast<unsigned>(t.tm_year + 1900),
        months[t.tm_mon], static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
        static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec), micros / 10000,
        static_cast<int>(platGetLocalSlot()));
  return o.room();
}

void rawDumpStack(uint32_t* buf, uint32_t n) {
  void* frames[kMaxFrames + 1];
  int got = backtrace(frames, kMaxFrames + 1);
  uint32_t count = std::min<uint32_t>({n, static_cast<uint32_t>(kMaxFrames), got > 0 ? static_cast<uint32_t>(got - 1) : 0});
  for (uint32_t i = 0; i < count; ++i) buf[i] = addr32(frames[i + 1]);
}
