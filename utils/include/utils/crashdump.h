// Register and stack dumps for crash reports of the PowerPC control processor.
// On this host the processor's own registers, the back-chain of a live
// PowerPC stack and its time base do not exist: a record comes from an
// exception record, a process's register text or the caller, a stack is walked
// over a memory image, and the live stack is the host's own backtrace.
// Every dump appends to the NUL-terminated text in buf (size bytes in all)
// and returns the room left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

struct PpcReg {
  uint32_t oldSP, oldLR;
  uint32_t r[32];
  uint32_t ctr, xer, cr, lr;
  uint32_t srr0;  // faulting program counter
  uint32_t srr1;  // machine state at the exception
  uint32_t dar;   // address of the last faulting access
  uint32_t vec;   // offset in the exception vector table
};
static_assert(sizeof(PpcReg) == 42 * 4);

// {start, end}: start included, end excluded; a pair whose start is not below
// its end ends the list.
struct AddrRange {
  uint32_t start, end;
};

// Target memory as it was: big-endian bytes at target addresses.
struct PpcSegment {
  uint32_t address;
  uint32_t length;
  const uint8_t* bytes;
};
struct PpcImage {
  const PpcSegment* segments;
  uint32_t count;
};

// The exception record as the error handler hands it over: word 0 pc, 1 the
// interrupted stack pointer, 2 machine state, 3 vector offset, word 10 the
// address of the save area (r0..r31, cr, xer, lr, ctr).
struct PpcException {
  uint32_t word[11];
};

enum : int { kOrdinaryFunction = 0, kLeafFunction = 1, kInvalidFunction = 2 };

// What the host can say of the caller now: r1 is its frame, lr and srr0 its
// return address; the rest is 0.
PpcReg* initPpcReg(PpcReg* rec);
PpcReg* convertPpcReg(PpcReg* rec, const PpcException* exc, const PpcImage* image);
PpcReg* initPpcRegPcb(PpcReg* rec, const ose::PCB* pcb);
uint32_t findReg(const char* key, const char* text);
size_t dumpRegs(char* buf, size_t size, const PpcReg* rec);
// Without rec: the host's backtrace of the caller.
size_t dumpStack(char* buf, size_t size, const PpcReg* rec, const AddrRange* codeRanges,
                 const AddrRange* stackRanges, const PpcImage* image);
int getFunctionType(uint32_t pc, const AddrRange* codeRanges, const PpcImage* image);
int validAddress(uint32_t addr, const AddrRange* ranges);
size_t dumpDateTimeSlot(char* buf, size_t size);
// Up to min(n, 50) return addresses of the caller's stack (the host's
// backtrace); the rest of buf stays as it was.
void rawDumpStack(uint32_t* buf, uint32_t n);
