#include "host/solvers/state_origin.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rigsim {
namespace {
constexpr double kRoundoff = std::numeric_limits<double>::epsilon();
}  // namespace

StateOrigins::StateOrigins(std::size_t stateCount)
    : origin_(stateCount, 0.0),
      hasOrigin_(stateCount, false),
      lowest_(stateCount, 0.0),
      highest_(stateCount, 0.0),
      released_(stateCount, false) {}

void StateOrigins::startAt(const double* x, double* solverVector) {
  std::copy(x, x + origin_.size(), solverVector);
  std::fill(origin_.begin(), origin_.end(), 0.0);
  std::fill(hasOrigin_.begin(), hasOrigin_.end(), false);
  std::fill(released_.begin(), released_.end(), false);
  std::copy(x, x + origin_.size(), lowest_.begin());
  std::copy(x, x + origin_.size(), highest_.begin());
  withOrigin_.clear();
  steps_ = 0;
}

bool StateOrigins::observe(double* solverVector) {
  bool rewritten = false;
  if (steps_ < kOriginLeastSteps) ++steps_;
  for (std::size_t i = 0; i < origin_.size(); ++i) {
    lowest_[i] = std::min(lowest_[i], solverVector[i]);
    highest_[i] = std::max(highest_[i], solverVector[i]);
    if (released_[i]) continue;
    const double swept = highest_[i] - lowest_[i];
    if (hasOrigin_[i]) {
      if (swept < kOriginLargestShare * std::fabs(origin_[i])) continue;
      release(i, solverVector);
      rewritten = true;
    } else if (showsTrait(i)) {
      adopt(i, solverVector);
      rewritten = true;
    }
  }
  if (rewritten) listWithOrigin();
  return rewritten;
}

// Judged on the value reached: the trait is a small motion against a large
// size, both seen since the last start.
bool StateOrigins::showsTrait(std::size_t i) const {
  const double swept = highest_[i] - lowest_[i];
  const double size = std::max(std::fabs(lowest_[i]), std::fabs(highest_[i]));
  return steps_ >= kOriginLeastSteps &&
         swept > kOriginLeastUlps * kRoundoff * size &&
         swept < kOriginLargestShare * size;
}

// The state reached becomes the origin.  The record of motion moves with
// it, exactly: the values recorded lie within a millionth of the origin,
// where a difference of doubles is not rounded.
void StateOrigins::adopt(std::size_t i, double* solverVector) {
  origin_[i] = solverVector[i];
  hasOrigin_[i] = true;
  solverVector[i] = 0.0;
  lowest_[i] -= origin_[i];
  highest_[i] -= origin_[i];
}

void StateOrigins::release(std::size_t i, double* solverVector) {
  solverVector[i] += origin_[i];
  lowest_[i] += origin_[i];
  highest_[i] += origin_[i];
  origin_[i] = 0.0;
  hasOrigin_[i] = false;
  released_[i] = true;
}

void StateOrigins::listWithOrigin() {
  withOrigin_.clear();
  for (std::size_t i = 0; i < origin_.size(); ++i)
    if (hasOrigin_[i]) withOrigin_.push_back(i);
}

void StateOrigins::absolute(const double* solverVector, double* x) const {
  std::copy(solverVector, solverVector + origin_.size(), x);
  for (std::size_t i : withOrigin_) x[i] = origin_[i] + solverVector[i];
}


double StateOrigins::tolerance(std::size_t i, double relative) const {
  return std::max(relative * (highest_[i] - lowest_[i]),
                  kOriginFinestUlps * kRoundoff * std::fabs(origin_[i]));
}

}  // namespace rigsim
