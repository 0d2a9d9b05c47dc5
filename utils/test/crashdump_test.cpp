#include "utils/crashdump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "utils/platform.h"

namespace {

constexpr uint32_t kBlr = 0x4E800020, kMflr = 0x7C0802A6;
constexpr AddrRange kCode[] = {{0x1000, 0x2000}, {0, 0}};
constexpr AddrRange kStack[] = {{0x8000, 0x9000}, {0, 0}};

// Target memory written word by word, handed to the dumps as one image.
struct Memory {
  std::vector<uint8_t> code = std::vector<uint8_t>(0x1000), stack = std::vector<uint8_t>(0x1000);
  std::vector<PpcSegment> segs;
  PpcImage image{};
  void put(uint32_t addr, uint32_t v) {
    auto& area = addr >= 0x8000 ? stack : code;
    ose::wire::put32(area.data(), addr - (addr >= 0x8000 ? 0x8000 : 0x1000), v);
  }
  const PpcImage* img() {
    segs = {{0x1000, 0x1000, code.data()}, {0x8000, 0x1000, stack.data()}};
    image = {segs.data(), 2};
    return &image;
  }
  // A chain of frames from sp: each {back-chain, saved lr}.
  void frames(uint32_t sp, const std::vector<std::pair<uint32_t, uint32_t>>& f) {
    for (auto [next, lr] : f) {
      put(sp, next);
      put(sp + 4, lr);
      sp = next;
    }
  }
};

TEST(CrashDump, RegisterDumpText) {
  PpcReg r{};
  for (int i = 0; i < 32; ++i) r.r[i] = 0x100 + i;
  r.oldSP = 1, r.oldLR = 2, r.ctr = 3, r.xer = 4, r.cr = 5, r.lr = 6, r.srr0 = 7, r.srr1 = 8, r.dar = 9, r.vec = 0x700;
  char buf[2048] = "head\n";
  size_t room = dumpRegs(buf, sizeof buf, &r);
  const std::string want =
      "head\n"
      "General Registers:\n"
      "r0:  0x00000100  r1:  0x00000101  r2:  0x00000102  r3:  0x00000103\n"
      "r4:  0x00000104  r5:  0x00000105  r6:  0x00000106  r7:  0x00000107\n"
      "r8:  0x00000108  r9:  0x00000109  r10: 0x0000010a  r11: 0x0000010b\n"
      "r12: 0x0000010c  r13: 0x0000010d  r14: 0x0000010e  r15: 0x0000010f\n"
      "r16: 0x00000110  r17: 0x00000111  r18: 0x00000112  r19: 0x00000113\n"
      "r20: 0x00000114  r21: 0x00000115  r22: 0x00000116  r23: 0x00000117\n"
      "r24: 0x00000118  r25: 0x00000119  r26: 0x0000011a  r27: 0x0000011b\n"
      "r28: 0x0000011c  r29: 0x0000011d  r30: 0x0000011e  r31: 0x0000011f\n"
      "oldSP:   0x00000001\n"
      "oldLR:   0x00000002\n"
      "ctr:     0x00000003\n"
      "xer:     0x00000004\n"
      "cr:      0x00000005\n"
      "lr:      0x00000006\n"
      "srr0:    0x00000007 (faulting pc)\n"
      "srr1:    0x00000008 (The state of MSR at time of exception)\n"
      "dar:     0x00000009 (Address of the last (fault) access)\n"
      "vec:     0x00000700 (vector offset in exception vector)\n";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(room, sizeof buf - want.size());
  // A full buffer truncates; the room never goes below zero.
  char small[40] = "";
  EXPECT_EQ(dumpRegs(small, sizeof small, &r), 0u);
  EXPECT_EQ(std::string(small), want.substr(5, 39));
  // The live record: what the host knows, dar and vec 0.
  char live[2048] = "";
  dumpRegs(live, sizeof live, nullptr);
  EXPECT_NE(std::string(live).find("dar:     0x00000000 (Address"), std::string::npos);
  EXPECT_NE(std::string(live).find("vec:     0x00000000 (vector"), std::string::npos);
}

TEST(CrashDump, StackTraces) {
  struct Case {
    const char* what;
    uint32_t srr0, lr, sp;
    std::vector<std::pair<uint32_t, uint32_t>> frames;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"ordinary function, chain ends with 0", 0x1110, 0x1444, 0x8100,
       {{0x8200, 0x1500}, {0x8300, 0x1600}, {0, 0x1700}},
       "\nBegin Stack Trace\n0x00001110\n0x00001600\n0x00001700\nEnd Stack Trace\n"},
      {"leaf function: the caller's call site", 0x1210, 0x1444, 0x8100, {{0x8200, 0x1500}, {0, 0x1600}},
       "\nBegin Stack Trace\n0x00001210 - This is a leaf function.\n0x00001440\n0x00001600\n"
       "End Stack Trace\n"},
      {"back-chain leaves the stack", 0x1110, 0x1444, 0x8100, {{0x8200, 0x1500}, {0x9100, 0x1600}},
       "\nBegin Stack Trace\n0x00001110\n0x00001600\nEnd Stack Trace\n"
       "dumpStack: Encountered corrupted stack pointer 0x9100.\n"},
      {"return address outside the code", 0x1110, 0x1444, 0x8100, {{0x8200, 0x1500}, {0x8300, 0x3000}},
       "\nBegin Stack Trace\n0x00001110\nEnd Stack Trace\n"
       "dumpStack: Encountered corrupted program counter 0x3000.\n"},
      {"invalid function: the first frame's own return address", 0x3000, 0x1444, 0x8100,
       {{0x8200, 0x1500}, {0, 0x1600}},
       "\nBegin Stack Trace\n0x00003000 - This is an invalid function.\n0x00001440\n0x00001500\n0x00001600\n"
       "End Stack Trace\n"},
      {"invalid function whose frame's return address is outside too", 0x3000, 0x1444, 0x8100,
       {{0, 0x4000}},
       "\nBegin Stack Trace\n0x00003000 - This is an invalid function.\n0x00001440\n"
       "0x00004000 - This is an invalid function.\nEnd Stack Trace\n"},
      {"stack pointer outside the stack", 0x1110, 0x1444, 0x7000, {},
       "\nBegin Stack Trace\n0x00001110\nEnd Stack Trace\ndumpStack: Encountered corrupted stack pointer 0x7000.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory m;
    m.put(0x1100, kBlr);
    m.put(0x1104, kMflr);
    m.put(0x1200, kBlr);
    m.put(0x1204, 0x9421FFF0);
    m.frames(c.sp, c.frames);
    PpcReg r{};
    r.srr0 = c.srr0, r.lr = c.lr, r.r[1] = c.sp;
    char buf[4096] = "";
    dumpStack(buf, sizeof buf, &r, kCode, kStack, m.img());
    EXPECT_EQ(std::string(buf), c.text);
  }
}

TEST(CrashDump, ExceptionFrameAndDepthLimit) {
  Memory m;
  m.put(0x1100, kBlr);
  m.put(0x1104, kMflr);
  // 60 frames of 16 bytes; the second saves 0xC50 and keeps its return at +20.
  for (uint32_t i = 0; i < 60; ++i) m.frames(0x8100 + 0x20 * i, {{0x8100 + 0x20 * (i + 1), 0x1800 + 4 * i}});
  m.put(0x8100 + 0x20 + 4, 0xC50);
  m.put(0x8100 + 0x20 + 20, 0x1ABC);
  PpcReg r{};
  r.srr0 = 0x1110, r.r[1] = 0x8100;
  char buf[4096] = "";
  dumpStack(buf, sizeof buf, &r, kCode, kStack, m.img());
  std::string want = "\nBegin Stack Trace\n0x00001110\n";
  char line[16];
  for (uint32_t i = 1; i <= 50; ++i) {
    snprintf(line, sizeof line, "0x%08x\n", i == 1 ? 0x1ABC : 0x1800 + 4 * i);
    want += line;
  }
  EXPECT_EQ(std::string(buf), want + "End Stack Trace\n");
}

TEST(CrashDump, FunctionTypesAndRanges) {
  Memory m;
  m.put(0x1100, kBlr);
  m.put(0x1104, kMflr);
  m.put(0x1200, kBlr);
  EXPECT_EQ(getFunctionType(0x1111, kCode, m.img()), kOrdinaryFunction);  // not word-aligned
  EXPECT_EQ(getFunctionType(0x1204, kCode, m.img()), kLeafFunction);
  EXPECT_EQ(getFunctionType(0x10F0, kCode, m.img()), kInvalidFunction);  // no return before it
  EXPECT_EQ(getFunctionType(0x2000, kCode, m.img()), kInvalidFunction);
  const AddrRange one[] = {{0x1000, 0x2000}, {0, 0}};
  EXPECT_EQ(validAddress(0x1000, one), 1);
  EXPECT_EQ(validAddress(0x1FFF, one), 1);
  EXPECT_EQ(validAddress(0x2000, one), 0);
  EXPECT_EQ(validAddress(0xFFF, one), 0);
}

TEST(CrashDump, RecordsFromExceptionAndRegisterText) {
  Memory m;
  for (uint32_t i = 0; i < 36; ++i) m.put(0x8400 + 4 * i, 0xA00 + i);
  PpcException exc{};
  exc.word[0] = 0x1234, exc.word[1] = 0x8100, exc.word[2] = 0x9032, exc.word[3] = 0x300, exc.word[10] = 0x8400;
  PpcReg r{};
  r.dar = 77;
  convertPpcReg(&r, &exc, m.img());
  EXPECT_EQ(r.r[0], 0xA00u);
  EXPECT_EQ(r.r[31], 0xA1Fu);
  EXPECT_EQ(r.cr, 0xA20u);
  EXPECT_EQ(r.xer, 0xA21u);
  EXPECT_EQ(r.lr, 0xA22u);
  EXPECT_EQ(r.ctr, 0xA23u);
  EXPECT_EQ(r.oldLR, 0xA22u);
  EXPECT_EQ(r.srr0, 0x1234u);
  EXPECT_EQ(r.oldSP, 0x8100u);
  EXPECT_EQ(r.srr1, 0x9032u);
  EXPECT_EQ(r.vec, 0x300u);
  EXPECT_EQ(r.dar, 0u);

  const char text[] = "R0=00000010 R1=00008100 R2=2 R31=1f CR=44 LR=1444 PC=1110 MSR=9032 CTR=7 XER=20000000";
  EXPECT_EQ(findReg("LR=", text), 0x1444u);
  EXPECT_EQ(findReg("R5=", text), 0u);
  ose::PCB pcb{};
  pcb.registers = text;
  initPpcRegPcb(&r, &pcb);
  EXPECT_EQ(r.r[0], 0x10u);
  EXPECT_EQ(r.r[1], 0x8100u);
  EXPECT_EQ(r.r[31], 0x1Fu);
  EXPECT_EQ(r.srr0, 0x1110u);
  EXPECT_EQ(r.srr1, 0x9032u);
  EXPECT_EQ(r.ctr, 7u);
  EXPECT_EQ(r.xer, 0x20000000u);
  EXPECT_EQ(r.cr, 0x44u);
  EXPECT_EQ(r.oldSP, 0u);
  EXPECT_EQ(r.vec, 0u);
  initPpcRegPcb(&r, nullptr);
  EXPECT_EQ(r.r[1], 0u);
}

TEST(CrashDump, HostStackAndDateLine) {
  char buf[8192] = "";
  dumpStack(buf, sizeof buf, nullptr, kCode, kStack, nullptr);
  std::string t = buf;
  EXPECT_EQ(t.rfind("\nBegin Stack Trace\n0x", 0), 0u);
  EXPECT_EQ(t.substr(t.size() - 16), "End Stack Trace\n");
  uint32_t raw[60];
  std::fill(raw, raw + 60, 0xEEEEEEEE);
  rawDumpStack(raw, 3);
  EXPECT_NE(raw[0], 0xEEEEEEEEu);
  EXPECT_NE(raw[2], 0xEEEEEEEEu);
  EXPECT_EQ(raw[3], 0xEEEEEEEEu);

  setenv("TZ", "UTC0", 1);
  tzset();
  ose::Kernel k;
  k.run_for(3725010);  // 1 h 2 min 5.01 s past the calendar start
  char line[128] = "";
  dumpDateTimeSlot(line, sizeof line);
  EXPECT_EQ(std::string(line),
            "Date: 2027-January-1    Time:  1:02:05.01    Slot: " + std::to_string(platGetLocalSlot()) + "\n");
}

}  // namespace
