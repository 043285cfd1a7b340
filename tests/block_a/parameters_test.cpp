// The stored parameter values against the closed forms their comments give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "block_a/parameters.h"

namespace {

// The double nearest to pi, computed rather than typed.
const double kPi = std::acos(-1.0);

struct ClosedForm {
  int entry;
  const char* form;
  double value;
};

const ClosedForm kClosedForms[] = {
    {2, "9 pi / 4", 9.0 * kPi / 4.0},
    {4, "pi", kPi},
    {5, "4 / (100 pi)", 4.0 / (100.0 * kPi)},
    {8, "741 pi", 741.0 * kPi},
    {9, "741 pi", 741.0 * kPi},
    {10, "1e15 / 741 / pi", 1e15 / 741.0 / kPi},
    {23, "98.1 / 19", 98.1 / 19.0},
    {24, "1 / (741 * 1000)", 1.0 / (741.0 * 1000.0)},
    {28, "sqrt(2 / 1000)", std::sqrt(2.0 / 1000.0)},
    {33, "9.81 / 2000", 9.81 / 2000.0},
    {34, "1 / 60", 1.0 / 60.0},
};

TEST(BlockAParameters, ClosedFormsReproduceTheStoredDoublesBitForBit) {
  for (const ClosedForm& c : kClosedForms) {
    const double stored = block_a::kParameters[c.entry];
    EXPECT_EQ(std::memcmp(&stored, &c.value, sizeof(double)), 0)
        << "entry " << c.entry << " = " << c.form;
  }
}

}  // namespace
