// The solver's view of a state that sits far from zero and moves little:
// integrated as its deviation from an origin, x = origin + d, the solver's
// vector holding d, and the block handed x, added once per evaluation.
//
// Such a state loses its motion to rounding when it is integrated whole.
// The lumped plant's end-node state stays within 1e-6 of 2327.92, where a
// double resolves only 4.5e-13, and every step's update rounded to that
// grid is an error the next steps carry along (its pressure multiplies the
// state's deviation by 4.3e11: host/run/run_settings.h).  As a deviation,
// the update keeps the deviation's own precision; the block still sees the
// state rounded once per evaluation, but those roundings are not summed
// over the steps.  Its relative tolerance is then taken on the range it
// has swept rather than on its size, which dwarfs the motion: rtol |x| of
// that state is more than its whole swing.
//
// Only a state that shows the trait gets an origin: one that has moved by
// more than kOriginLeastUlps units in its last place since the solver last
// started afresh, and by less than kOriginLargestShare of its size.  A
// state at rest or moving in the ordinary way is integrated whole, bit for
// bit as without any of this.  The record of motion starts afresh at every
// restart, so a run continued from a saved state adopts the same origins
// at the same steps as the whole run does after its restart there.
#pragma once

#include <cstddef>
#include <vector>

namespace rigsim {

// A state gets an origin once it has moved by more than this many units in
// its last place (well above the flicker of a state at rest) ...
constexpr double kOriginLeastUlps = 1000.0;
// ... and by less than this share of its size (far below the motion of an
// ordinary state, whose own rounding is then no concern).
constexpr double kOriginLargestShare = 1e-6;
// ... over at least this many steps since the last start: a state that
// starts to move from rest, or drifts slowly from where it started (van
// der Pol's slow phase, a head settling), passes through that window on
// its way, while the lumped plant's ring keeps to it for its 40,000 steps.
constexpr int kOriginLeastSteps = 1000;
// The finest tolerance of a state with an origin, in units in the last
// place of the state: a deviation is resolved far more finely than the
// state it is added to, but the block computes with the sum, and asked
// for much less the solver chases the block's rounding.
constexpr double kOriginFinestUlps = 0.01;

class StateOrigins {
 public:
  explicit StateOrigins(std::size_t stateCount);

  // Gives up every origin: the solver's vector is the state `x` itself,
  // and the record of motion starts there.
  void startAt(const double* x, double* solverVector);

  // After a step: records how far each state has moved, adopts an origin
  // for each state that has come to show the trait (its deviation starts
  // at 0, the origin at the state it has reached), and gives it up again
  // for one that has since moved beyond it (it is integrated whole from
  // there on, and keeps no origin until the next start).  True when the
  // solver's vector was rewritten: the solver must go on from it afresh.
  bool observe(double* solverVector);

  bool any() const { return !withOrigin_.empty(); }
  bool hasOrigin(std::size_t i) const { return hasOrigin_[i]; }

  // The state of the solver's vector `solverVector`: each origin plus its
  // deviation, rounded once; every other state copied as it is.
  void absolute(const double* solverVector, double* x) const;

  // The local error a state with an origin is asked for: `relative` times
  // the range it has swept since the last start, in place of its size;
  // but no less than kOriginFinestUlps of a unit in the last place of the
  // state the block is handed, which is where its arithmetic ends.
  double tolerance(std::size_t i, double relative) const;

 private:
  bool showsTrait(std::size_t i) const;
  void adopt(std::size_t i, double* solverVector);
  void release(std::size_t i, double* solverVector);
  void listWithOrigin();

  // 0 for a state integrated whole.
  std::vector<double> origin_;
  std::vector<bool> hasOrigin_;
  // The least and largest value of the solver's vector at the steps since
  // the last start: deviations from the origin for a state that has one.
  std::vector<double> lowest_, highest_;
  // Set for a state that had an origin and moved beyond the trait.
  std::vector<bool> released_;
  // Steps recorded since the last start.
  int steps_ = 0;
  std::vector<std::size_t> withOrigin_;
};

}  // namespace rigsim
