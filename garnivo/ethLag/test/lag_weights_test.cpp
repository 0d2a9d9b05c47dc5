// The operational weights of a LAG's members that are up.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ethLag/eth_lag.h"

namespace {

// Table-driven checks of two LAG helpers, called directly with no layer running. lagOperWeights
// fills a caller's array with percentages computed from the weights, and lagStackAnswer turns a
// stacking result into an error, a message number and a port flag. Expectations are non-fatal, so
// the remaining cases still run after a mismatch.
struct WeightCase {
  std::vector<uint16_t> weights, oper;
};

// For {3, 3, 1} the exact shares are 42.86, 42.86 and 14.29; rounding down gives 98, and the two
// missing points go to the .86 remainders: 43, 43, 14.
TEST(LagWeights, AddUpToOneHundredWithTheMissingPointsToTheLargestRemainders) {
  const WeightCase cases[] = {
      {{1, 1, 1}, {34, 33, 33}},
      {{1000, 1000, 100, 100}, {45, 45, 5, 5}},
      {{3, 3, 1}, {43, 43, 14}},
      {{1000, 100, 10}, {90, 9, 1}},
      {{65535, 1}, {100, 0}},
      {{100}, {100}},
      {{1, 2}, {33, 67}},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.weights));
    // Prefilled with a value no percentage can have, so an element left unwritten fails the
    // comparison.
    std::vector<uint16_t> oper(c.weights.size(), 0xFFFF);
    lagOperWeights(c.weights.data(), c.weights.size(), oper.data());
    EXPECT_EQ(oper, c.oper);
    EXPECT_EQ(std::accumulate(oper.begin(), oper.end(), 0), 100);
  }
}

TEST(LagWeights, SixteenMembersAndNoWeightAtAll) {
  // Equal weights leave equal remainders (100 / 16 = 6.25), which pins the tie order: lower index
  // first.
  std::vector<uint16_t> w(16, 7), oper(16);
  lagOperWeights(w.data(), w.size(), oper.data());
  EXPECT_EQ(std::accumulate(oper.begin(), oper.end(), 0), 100);
  // 6 each and the four missing points to the first four members.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(oper[i], i < 4 ? 7 : 6) << i;
  // With a weight sum of zero the shares stay 0 instead of adding up to 100.
  std::vector<uint16_t> none{0, 0}, zero(2, 0xFFFF);
  lagOperWeights(none.data(), none.size(), zero.data());
  EXPECT_EQ(zero, (std::vector<uint16_t>{0, 0}));
}

}  // namespace

namespace {

TEST(LagAddPort, EveryStackingResultHasItsAnswer) {
  const struct {
    uint32_t result;
    smf_err err;
    // 0 does not imply success: LSTK_NO_MEMORY has it too.
    uint8_t message;
    bool portInError;
  } cases[] = {
      {LSTK_DONE, SMF_OK, 0, false},
      {LSTK_PENDING, SMF_OK, 0, false},
      {LSTK_NOT_FOUND, SMF_NO_SUCH_ROW, 0, false},
      {LSTK_CANNOT_CREATE_HIGHER, SMF_ERROR, 2, true},  // "Unable to create new interface."
      {LSTK_NOT_ALLOWED, SMF_ERROR, 3, true},
      {LSTK_BUSY, SMF_ERROR, 4, true},
      {LSTK_TARGET_CONNECTED, SMF_ERROR, 8, true},
      {LSTK_IN_USE_LAG, SMF_ERROR, 5, true},
      {LSTK_IN_USE_VLAN, SMF_ERROR, 6, true},  // "Interface already configured in a VLAN."
      {LSTK_IN_USE_IP, SMF_ERROR, 7, true},
      {LSTK_IN_USE_MIRROR, SMF_ERROR, 11, false},  // the observer: no field marked
      {LSTK_NO_MEMORY, SMF_ERROR, 0, true},
      {LSTK_BAD_LOWER_NAME, SMF_ERROR, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    LagStackAnswer a = lagStackAnswer(c.result);
    EXPECT_EQ(a.err, c.err);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.portInError, c.portInError);
  }
}

}  // namespace
