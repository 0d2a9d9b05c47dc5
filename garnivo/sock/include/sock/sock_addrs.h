// The addresses the IP layer has announced for the router, in the order
// added, and the one of them given to the stack (the active address): at most
// kMaxAddrs, each held once, as 4-byte elements of a bounded list.
#pragma once

#include <cstdint>

#include "utils/sllhdl.h"

namespace sock {

class AddrBook {
 public:
  // What an addition or a removal did; `code` is the list's result for the
  // refusals (its error text by sllHdlError).
  enum class Outcome {
    Added,        // listed; another is active
    Activated,    // listed and made active: none was
    Held,         // listed already: nothing changed
    NoElement,    // no memory for the element
    Refused,      // the list refused it (full, or no memory)
    Removed,      // no longer listed; it was not active
    Deactivated,  // it was the active one: `active()` is now the oldest remaining, or 0
    NotFound,     // not listed
  };
  struct Result {
    Outcome outcome;
    uint32_t code = 0;
  };

  // False when the list cannot be made.
  bool init();
  ~AddrBook();

  Result add(uint32_t addr);
  Result remove(uint32_t addr);

  uint32_t active() const { return active_; }
  uint32_t size() const;
  // The i-th address in the order added (0 past the last).
  uint32_t at(uint32_t i) const;
  bool holds(uint32_t addr) const;

 private:
  SllHdlList* list_ = nullptr;
  uint32_t active_ = 0;
};

}  // namespace sock
