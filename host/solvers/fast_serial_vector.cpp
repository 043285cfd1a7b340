// The kernels follow the serial module of SUNDIALS 6.4 case by case: the
// same special cases of the coefficients and of aliased arguments, tested
// in the same order, and the same expression per element.  Each element
// depends only on the same element of the arguments, so vectorising a loop
// changes nothing; the one reduction (the weighted sum of squares) is not
// reordered by the compiler without licence to reassociate, which this
// file never gives.  The file is compiled without contraction into fused
// multiply-adds, which would round once where the module rounds twice.
// What may differ is only which NaN a sum of two NaNs passes on (the
// compiler may swap the operands of a sum), and a NaN ends a run anyway.
#include "host/solvers/fast_serial_vector.h"

#include <array>
#include <cmath>
#include <utility>

namespace rigsim {
namespace {

struct Span {
  sunindextype size;
  realtype* data;
};

Span span(N_Vector v) { return {NV_LENGTH_S(v), NV_DATA_S(v)}; }

// y <- a x + y, with the module's cases for a = 1 and a = -1.
void axpy(realtype a, N_Vector x, N_Vector y) {
  const auto [n, xd] = span(x);
  realtype* yd = NV_DATA_S(y);
  if (a == 1.0) {
    for (sunindextype i = 0; i < n; ++i) yd[i] += xd[i];
  } else if (a == -1.0) {
    for (sunindextype i = 0; i < n; ++i) yd[i] -= xd[i];
  } else {
    for (sunindextype i = 0; i < n; ++i) yd[i] += a * xd[i];
  }
}

// z <- a x + y (sign = 1) or a x - y (sign = -1).
void linearOne(realtype a, N_Vector x, N_Vector y, N_Vector z, bool plus) {
  const auto [n, xd] = span(x);
  const realtype* yd = NV_DATA_S(y);
  realtype* zd = NV_DATA_S(z);
  if (plus) {
    for (sunindextype i = 0; i < n; ++i) zd[i] = (a * xd[i]) + yd[i];
  } else {
    for (sunindextype i = 0; i < n; ++i) zd[i] = (a * xd[i]) - yd[i];
  }
}

// z <- x + y or x - y.
void sumOrDifference(N_Vector x, N_Vector y, N_Vector z, bool plus) {
  const auto [n, xd] = span(x);
  const realtype* yd = NV_DATA_S(y);
  realtype* zd = NV_DATA_S(z);
  if (plus) {
    for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] + yd[i];
  } else {
    for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] - yd[i];
  }
}

// z <- c (x + y) or c (x - y).
void scaledSumOrDifference(realtype c, N_Vector x, N_Vector y, N_Vector z,
                           bool plus) {
  const auto [n, xd] = span(x);
  const realtype* yd = NV_DATA_S(y);
  realtype* zd = NV_DATA_S(z);
  if (plus) {
    for (sunindextype i = 0; i < n; ++i) zd[i] = c * (xd[i] + yd[i]);
  } else {
    for (sunindextype i = 0; i < n; ++i) zd[i] = c * (xd[i] - yd[i]);
  }
}

// z <- a x + b y: the module's cases in its order.
void linearSum(realtype a, N_Vector x, realtype b, N_Vector y, N_Vector z) {
  if (b == 1.0 && z == y) return axpy(a, x, y);
  if (a == 1.0 && z == x) return axpy(b, y, x);
  if (a == 1.0 && b == 1.0) return sumOrDifference(x, y, z, true);
  if (a == 1.0 && b == -1.0) return sumOrDifference(x, y, z, false);
  if (a == -1.0 && b == 1.0) return sumOrDifference(y, x, z, false);
  if (a == 1.0) return linearOne(b, y, x, z, true);
  if (b == 1.0) return linearOne(a, x, y, z, true);
  if (a == -1.0) return linearOne(b, y, x, z, false);
  if (b == -1.0) return linearOne(a, x, y, z, false);
  if (a == b) return scaledSumOrDifference(a, x, y, z, true);
  if (a == -b) return scaledSumOrDifference(a, x, y, z, false);
  const auto [n, xd] = span(x);
  const realtype* yd = NV_DATA_S(y);
  realtype* zd = NV_DATA_S(z);
  for (sunindextype i = 0; i < n; ++i) zd[i] = (a * xd[i]) + (b * yd[i]);
}

// z <- c x, with the module's cases for z = x, c = 1 and c = -1.
void scale(realtype c, N_Vector x, N_Vector z) {
  const auto [n, xd] = span(x);
  realtype* zd = NV_DATA_S(z);
  if (z == x) {
    for (sunindextype i = 0; i < n; ++i) xd[i] *= c;
  } else if (c == 1.0) {
    for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i];
  } else if (c == -1.0) {
    for (sunindextype i = 0; i < n; ++i) zd[i] = -xd[i];
  } else {
    for (sunindextype i = 0; i < n; ++i) zd[i] = c * xd[i];
  }
}

void fill(realtype c, N_Vector z) {
  const auto [n, zd] = span(z);
  for (sunindextype i = 0; i < n; ++i) zd[i] = c;
}

// The sum of (x w)^2, element by element from the first.
realtype weightedSquares(N_Vector x, N_Vector w) {
  const auto [n, xd] = span(x);
  const realtype* wd = NV_DATA_S(w);
  realtype sum = 0.0;
  for (sunindextype i = 0; i < n; ++i) {
    const realtype product = xd[i] * wd[i];
    sum += product * product;
  }
  return sum;
}

realtype weightedRmsNorm(N_Vector x, N_Vector w) {
  const realtype mean =
      weightedSquares(x, w) / static_cast<realtype>(NV_LENGTH_S(x));
  return mean <= 0.0 ? 0.0 : std::sqrt(mean);
}

// z <- sum c_i X_i as the vector interface forms it when a vector has no
// linear combination of its own: a scale, then one linear sum per term.
// (The module's fused combination orders the terms differently.)
int combinationTermByTerm(int count, realtype* c, N_Vector* X, N_Vector z) {
  scale(c[0], X[0], z);
  for (int i = 1; i < count; ++i) linearSum(c[i], X[i], 1.0, z, z);
  return 0;
}

// Terms a combination sums in one pass; the solvers' longest has 13 (an
// eighth-order Runge-Kutta step, or the Adams history at order 12).
constexpr int kMostTerms = 16;
// Whether a term after the first is z itself: term by term, the sums
// before it have already overwritten it.
bool laterTermIsResult(int count, const N_Vector* X, N_Vector z) {
  for (int i = 1; i < count; ++i)
    if (X[i] == z) return true;
  return false;
}

// The same sums for a count of terms known when compiled: the
// coefficients and the terms' data held in registers, each element's
// running sum too, instead of stored into z and loaded back once per term,
// and no call per term.  Every element gets exactly the operations it gets
// term by term, in the same order: c_0 x_0 (the scale's special cases 1
// and -1 give the same doubles as the product), then + c_i x_i for each
// term (the linear sum's cases 1 and -1, y + x and y - x, are y + 1 x and
// y + (-1) x exactly).
template <int kCount>
void combineInRegisters(const realtype* c, const N_Vector* X, N_Vector z) {
  realtype a[kCount];
  const realtype* term[kCount];
#pragma GCC unroll 16
  for (int i = 0; i < kCount; ++i) {
    a[i] = c[i];
    term[i] = NV_DATA_S(X[i]);
  }
  const auto [n, zd] = span(z);
  for (sunindextype k = 0; k < n; ++k) {
    realtype sum = a[0] * term[0][k];
#pragma GCC unroll 16
    for (int i = 1; i < kCount; ++i) sum += a[i] * term[i][k];
    zd[k] = sum;
  }
}

using Combination = void (*)(const realtype*, const N_Vector*, N_Vector);

template <int... kCounts>
constexpr std::array<Combination, sizeof...(kCounts)> combinations(
    std::integer_sequence<int, kCounts...>) {
  return {&combineInRegisters<kCounts + 1>...};
}

// combineInRegisters<count> at [count - 1].
constexpr auto kCombinations =
    combinations(std::make_integer_sequence<int, kMostTerms>());

int linearCombination(int count, realtype* c, N_Vector* X, N_Vector z) {
  if (count < 1) return -1;
  if (count > kMostTerms || laterTermIsResult(count, X, z))
    return combinationTermByTerm(count, c, X, z);
  kCombinations[count - 1](c, X, z);
  return 0;
}

}  // namespace

void useFastKernels(N_Vector serial) {
  N_Vector_Ops ops = serial->ops;
  ops->nvlinearsum = &linearSum;
  ops->nvscale = &scale;
  ops->nvconst = &fill;
  ops->nvwrmsnorm = &weightedRmsNorm;
  ops->nvwsqrsumlocal = &weightedSquares;
  ops->nvlinearcombination = &linearCombination;
}

N_Vector newFastSerialVector(sunindextype length, SUNContext context) {
  N_Vector v = N_VNew_Serial(length, context);
  if (v) useFastKernels(v);
  return v;
}

}  // namespace rigsim
