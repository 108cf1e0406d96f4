// The size limits written into WM_NORMAL_HINTS, and the order of X requests
// and events by sequence number.
#include <gtest/gtest.h>

#include "windows/size_hints.h"

namespace gk {
namespace {

constexpr std::uint32_t kMinMax = (1u << 4) | (1u << 5);
constexpr std::uint32_t kResizeIncrements = 1u << 6;
constexpr std::uint32_t kProgramPosition = 1u << 2;

TEST(SizeLimits, SetAndClearOnlyTheMinimumAndMaximum) {
  // As Qt writes them at scale 1.5: a place of the program's and resize
  // increments of 2 x 2.
  SizeHints qt{};
  qt[0] = kProgramPosition | kResizeIncrements;
  qt[9] = qt[10] = 2;

  const SizeHints held = with_size_limits(qt, PhysicalSize(337, 300));
  EXPECT_EQ(held[0], kProgramPosition | kResizeIncrements | kMinMax);
  EXPECT_EQ((std::array{held[5], held[6], held[7], held[8]}), (std::array<std::uint32_t, 4>{337, 300, 337, 300}));
  EXPECT_EQ(held[9], 2u);
  EXPECT_EQ(held[10], 2u);

  const SizeHints released = with_size_limits(held, std::nullopt);
  EXPECT_EQ(released, qt) << "letting go gives back what Qt wrote";
  EXPECT_EQ(with_size_limits(held, PhysicalSize(337, 300)), held) << "holding again changes nothing";
}

TEST(SequenceNumbers, AnEventIsAfterARequestUpToHalfTheRangeAhead) {
  struct Case {
    std::uint32_t event;
    std::uint32_t request;
    bool reached;
  };
  const Case cases[] = {
      {100, 100, true},          {101, 100, true},         {99, 100, false},
      {5, 0xfffffff0u, true},    {0xfffffff0u, 5, false},  // across the wrap
      {0x80000000u, 1, true},    {0x80000001u, 1, false},  // half the range

  };
  for (const Case& c : cases) {
    EXPECT_EQ(sequence_reached(c.event, c.request), c.reached) << c.event << " after " << c.request;
  }
}

}  // namespace
}  // namespace gk
