// The fast serial vector's kernels against the serial module's own
// operations: every replaced operation, for every special case of its
// coefficients and of aliased arguments, on vectors of awkward values
// (signed zeros, subnormals, the largest doubles, infinities, NaN), must
// give the same bits (a NaN, any NaN).  The module's vector has no fused operations, so its
// linear combination is the interface's scale-and-sums that the fast one
// must reproduce.
#include <gtest/gtest.h>

#include <nvector/nvector_serial.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/solvers/fast_serial_vector.h"
#include "host/solvers/sundials_handles.h"

namespace {

using Limits = std::numeric_limits<double>;

const std::vector<double> kAwkward = {
    0.1,  -0.0, 0.0, 1.0 / 3.0, -2.5, Limits::max(), -Limits::max(),
    Limits::denorm_min(), -Limits::min(), 1e-300, 1e300, Limits::infinity(),
    -Limits::infinity(), Limits::quiet_NaN(), 3.0, 7e-17, -1.0};

// Coefficients: each special case the kernels test for, and ordinary ones.
const double kCoefficients[] = {1.0,  -1.0, 0.0,  -0.0, 2.0, -2.0, 0.1,
                                1e308, Limits::denorm_min(), Limits::quiet_NaN()};

std::vector<double> rotated(std::size_t by, std::size_t length) {
  std::vector<double> values(length);
  for (std::size_t i = 0; i < length; ++i)
    values[i] = kAwkward[(i + by) % kAwkward.size()];
  return values;
}

// A double's bits, NaN as one value: which of two NaN operands an addition
// passes on depends on the order in which the compiler placed them, and
// IEEE arithmetic commutes exactly for every other value.
std::uint64_t bits(double value) {
  if (std::isnan(value)) return 0x7ff8000000000000u;
  std::uint64_t b = 0;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// Three vectors of one kind (the module's or the fast one), filled alike.
struct Operands {
  Operands(SUNContext context, std::size_t length, bool fast) {
    const auto n = static_cast<sunindextype>(length);
    for (auto& v : vectors)
      v.reset(fast ? rigsim::newFastSerialVector(n, context)
                   : N_VNew_Serial(n, context));
    for (std::size_t k = 0; k < 3; ++k) {
      const auto values = rotated(5 * k + 1, length);
      std::copy(values.begin(), values.end(), N_VGetArrayPointer(get(k)));
    }
  }
  N_Vector get(std::size_t k) const { return vectors[k].get(); }
  rigsim::Vector vectors[3];
};

// The arguments x, y, z by index into the three operands: distinct, or z
// the same vector as x or y, or x the same as y.
struct Aliasing {
  const char* name;
  std::size_t x, y, z;
};
const Aliasing kAliasings[] = {
    {"distinct", 0, 1, 2}, {"z=x", 0, 1, 0}, {"z=y", 0, 1, 1}, {"x=y", 0, 0, 2},
    {"all one", 0, 0, 0}};

const std::size_t kLengths[] = {0, 1, 2, 7, 17, 33, 130};

class FastVector : public ::testing::Test {
 protected:
  // Runs `operation` on the module's operands and on the fast ones and
  // expects every element of the three vectors to have the same bits.
  template <typename Operation>
  void expectSame(std::size_t length, const std::string& what,
                  Operation operation) {
    const Operands reference(context_.get(), length, false);
    const Operands fast(context_.get(), length, true);
    const auto referenceResult = operation(reference);
    const auto fastResult = operation(fast);
    EXPECT_EQ(bits(referenceResult), bits(fastResult)) << what;
    for (std::size_t k = 0; k < 3; ++k) {
      const double* expected = N_VGetArrayPointer(reference.get(k));
      const double* actual = N_VGetArrayPointer(fast.get(k));
      for (std::size_t i = 0; i < length; ++i)
        ASSERT_EQ(bits(expected[i]), bits(actual[i]))
            << what << ", length " << length << ", vector " << k
            << ", element " << i << ": " << expected[i] << " against " << actual[i];
    }
  }

  rigsim::Context context_ = rigsim::makeContext();
};

TEST_F(FastVector, LinearSumMatchesForEveryCaseAndAliasing) {
  for (const auto length : kLengths)
    for (const double a : kCoefficients)
      for (const double b : kCoefficients)
        for (const auto& alias : kAliasings)
          expectSame(length,
                     "linear sum a=" + std::to_string(a) + " b=" +
                         std::to_string(b) + " " + alias.name,
                     [&](const Operands& v) {
                       N_VLinearSum(a, v.get(alias.x), b, v.get(alias.y),
                                    v.get(alias.z));
                       return 0.0;
                     });
}

TEST_F(FastVector, ScaleAndConstMatch) {
  for (const auto length : kLengths)
    for (const double c : kCoefficients) {
      for (const std::size_t z : {0, 1})
        expectSame(length, "scale c=" + std::to_string(c) + " z=" + std::to_string(z),
                   [&](const Operands& v) {
                     N_VScale(c, v.get(0), v.get(z));
                     return 0.0;
                   });
      expectSame(length, "const c=" + std::to_string(c), [&](const Operands& v) {
        N_VConst(c, v.get(2));
        return 0.0;
      });
    }
}

// The norms on finite values (where a long sum's rounding shows the order
// of its terms) and on the awkward ones.
TEST_F(FastVector, WeightedNormsMatch) {
  for (const auto length : kLengths) {
    expectSame(length, "wrms norm", [](const Operands& v) {
      return N_VWrmsNorm(v.get(0), v.get(1));
    });
    expectSame(length, "weighted squares", [](const Operands& v) {
      return N_VWSqrSumLocal(v.get(2), v.get(0));
    });
    expectSame(length, "wrms norm of finite values", [length](const Operands& v) {
      double* x = N_VGetArrayPointer(v.get(0));
      double* w = N_VGetArrayPointer(v.get(1));
      for (std::size_t i = 0; i < length; ++i) {
        x[i] = std::sin(1.0 + static_cast<double>(i)) * std::pow(10.0, i % 9);
        w[i] = 1.0 / (1e-6 + 1e-3 * std::fabs(x[i]));
      }
      return N_VWrmsNorm(v.get(0), v.get(1));
    });
  }
}

TEST_F(FastVector, LinearCombinationMatchesScaleAndSums) {
  const double c[] = {0.5, 1.0, -1.0, 2.0 / 3.0};
  // Terms by index into the operands; the last cases put z among them.
  const std::vector<std::vector<std::size_t>> termSets = {
      {0}, {0, 1}, {1, 0, 1}, {0, 1, 0, 1}, {2, 0}, {0, 2, 1}};
  for (const auto length : kLengths)
    for (const auto& terms : termSets)
      expectSame(length, "linear combination of " + std::to_string(terms.size()),
                 [&](const Operands& v) {
                   std::vector<N_Vector> X;
                   for (const auto k : terms) X.push_back(v.get(k));
                   std::vector<double> coefficients(c, c + terms.size());
                   return static_cast<double>(N_VLinearCombination(
                       static_cast<int>(terms.size()), coefficients.data(),
                       X.data(), v.get(2)));
                 });
}

// The solvers clone their work vectors from the state vector: the clones
// must carry the kernels, and the kernels must really be in place.
TEST_F(FastVector, ClonesCarryTheKernels) {
  const rigsim::Vector v(rigsim::newFastSerialVector(4, context_.get()));
  const rigsim::Vector clone(N_VClone(v.get()));
  EXPECT_NE(v->ops->nvlinearsum, &N_VLinearSum_Serial);
  EXPECT_NE(v->ops->nvwrmsnorm, &N_VWrmsNorm_Serial);
  EXPECT_EQ(clone->ops->nvlinearsum, v->ops->nvlinearsum);
  EXPECT_EQ(clone->ops->nvscale, v->ops->nvscale);
  EXPECT_EQ(clone->ops->nvlinearcombination, v->ops->nvlinearcombination);
  EXPECT_EQ(clone->ops->nvwrmsnorm, v->ops->nvwrmsnorm);
}

}  // namespace
