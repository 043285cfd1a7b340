#include "host/analysis/linearize.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/base/errors.h"
#include "host/base/format.h"

namespace rigsim {
namespace {

constexpr double kRoundoff = std::numeric_limits<double>::epsilon();

// One minor-step evaluation: the derivatives (a disabled state's as 0)
// and the outputs at (x, u).
struct PointValues {
  std::vector<double> dx, y;
};

class Evaluator {
 public:
  Evaluator(Block& block, const OperatingState& point)
      : block_(block), point_(point) {}

  PointValues at(const std::vector<double>& x, double u) {
    block_.setTime(point_.time);
    block_.setSourceTime(point_.time);
    block_.setInput(u);
    std::copy(x.begin(), x.end(), block_.states());
    block_.outputs(false);
    block_.derivatives();
    PointValues e;
    const int n = block_.stateCount();
    e.dx.assign(block_.derivativeValues(), block_.derivativeValues() + n);
    for (int i = 0; i < n; ++i)
      if (block_.stateDisabled(i)) e.dx[static_cast<std::size_t>(i)] = 0.0;
    e.y.resize(static_cast<std::size_t>(block_.outputElementCount()));
    block_.copyOutputs(e.y.data());
    return e;
  }

 private:
  Block& block_;
  const OperatingState& point_;
};

// The slopes of every derivative and output in one direction, and the
// entries whose slope is not defined.
struct Column {
  std::vector<double> dx, y;
  std::vector<bool> dxUndefined, yUndefined;
  std::vector<double> dxAbove, dxBelow, yAbove, yBelow;
};

// The differences of one value in one direction: from above and from
// below, at the increment and at half of it.
struct Differences {
  double above, below, aboveHalf, belowHalf, central, centralHalf, noise;
};

// A slope is defined when the value is smooth there.  For a smooth value
// the one-sided differences disagree by the curvature times the
// increment, so that halving the increment halves the disagreement, and
// the central difference moves by the square of the increment.  At a kink
// the disagreement stays as the increment shrinks; at a square root's
// zero it grows, or the central difference grows.  Both are judged beyond
// the rounding of the values differenced.
bool slopeDefined(const Differences& d) {
  constexpr double kSignificant = 0.1;
  constexpr double kHalving = 0.75;
  const double scale = std::max({std::fabs(d.above), std::fabs(d.below),
                                 std::fabs(d.aboveHalf), std::fabs(d.belowHalf)});
  const double disagreement = std::fabs(d.above - d.below);
  const double halfDisagreement = std::fabs(d.aboveHalf - d.belowHalf);
  const bool kink = halfDisagreement > kSignificant * scale + d.noise &&
                    halfDisagreement > kHalving * disagreement;
  const bool growing =
      std::fabs(d.central - d.centralHalf) > kSignificant * scale + d.noise;
  return !kink && !growing;
}

// The values at the point and moved by +h, -h, +h/2 and -h/2, and the
// moves as they came out after rounding.
struct Probes {
  const std::vector<double>& at;
  const std::vector<double>& up;
  const std::vector<double>& down;
  const std::vector<double>& upHalf;
  const std::vector<double>& downHalf;
  double hUp, hDown, hUpHalf, hDownHalf;
};

void differenceRows(const Probes& p, std::vector<double>& slope,
                    std::vector<bool>& undefined, std::vector<double>& above,
                    std::vector<double>& below) {
  const std::size_t rows = p.at.size();
  slope.resize(rows);
  undefined.assign(rows, false);
  above.resize(rows);
  below.resize(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    Differences d;
    d.above = (p.up[i] - p.at[i]) / p.hUp;
    d.below = (p.at[i] - p.down[i]) / p.hDown;
    d.aboveHalf = (p.upHalf[i] - p.at[i]) / p.hUpHalf;
    d.belowHalf = (p.at[i] - p.downHalf[i]) / p.hDownHalf;
    d.central = (p.up[i] - p.down[i]) / (p.hUp + p.hDown);
    d.centralHalf = (p.upHalf[i] - p.downHalf[i]) / (p.hUpHalf + p.hDownHalf);
    const double magnitude =
        std::max({std::fabs(p.at[i]), std::fabs(p.up[i]), std::fabs(p.down[i])});
    d.noise = 64.0 * kRoundoff * magnitude / std::min(p.hUpHalf, p.hDownHalf);
    slope[i] = d.central;
    above[i] = d.above;
    below[i] = d.below;
    undefined[i] = !slopeDefined(d);
  }
}

// The column of the model for one perturbed variable: `perturb(delta)`
// evaluates with the variable moved by delta and returns the delta the
// variable actually moved by, after rounding.
template <typename Perturb>
Column differenceColumn(const PointValues& base, double increment,
                        Perturb perturb) {
  PointValues up, down, upHalf, downHalf;
  const double hUp = perturb(increment, up);
  const double hDown = -perturb(-increment, down);
  const double hUpHalf = perturb(increment / 2, upHalf);
  const double hDownHalf = -perturb(-increment / 2, downHalf);
  Column c;
  differenceRows({base.dx, up.dx, down.dx, upHalf.dx, downHalf.dx, hUp, hDown,
                  hUpHalf, hDownHalf},
                 c.dx, c.dxUndefined, c.dxAbove, c.dxBelow);
  differenceRows({base.y, up.y, down.y, upHalf.y, downHalf.y, hUp, hDown,
                  hUpHalf, hDownHalf},
                 c.y, c.yUndefined, c.yAbove, c.yBelow);
  return c;
}

// Places a column into a row-major matrix, NaN where undefined.
void place(std::vector<double>& matrix, int columns, int column,
           char name, const std::vector<double>& slope,
           const std::vector<bool>& undefined, const std::vector<double>& above,
           const std::vector<double>& below, std::vector<UndefinedEntry>& list) {
  for (std::size_t i = 0; i < slope.size(); ++i) {
    const std::size_t at = i * static_cast<std::size_t>(columns) +
                           static_cast<std::size_t>(column);
    if (undefined[i]) {
      matrix[at] = std::numeric_limits<double>::quiet_NaN();
      list.push_back({name, static_cast<int>(i), column, above[i], below[i]});
    } else {
      matrix[at] = slope[i];
    }
  }
}

}  // namespace

// The solver's increment balances a forward difference's truncation
// against rounding (the square root of the rounding); a central
// difference truncates at the square of the increment and balances at the
// cube root, so the solver's increment is raised by their ratio, the
// rounding to the power -1/6 (about 400).
double stateIncrement(double x, const SolverSettings& tolerances) {
  const double resolved =
      tolerances.relativeTolerance * std::fabs(x) + tolerances.absoluteTolerance;
  const double solverIncrement =
      std::sqrt(kRoundoff * resolved * std::max(std::fabs(x), resolved));
  return solverIncrement * std::pow(kRoundoff, -1.0 / 6.0);
}

double inputIncrement(double u) {
  return std::cbrt(kRoundoff) * std::max(std::fabs(u), 1.0);
}

LinearModel linearize(Block& block, const OperatingState& point,
                      const std::vector<std::string>& outputNames,
                      const SolverSettings& tolerances) {
  LinearModel model;
  model.states = block.stateCount();
  model.inputs = block.inputElementCount() > 0 ? 1 : 0;
  model.outputs = block.outputElementCount();
  model.point = point;
  for (int i = 0; i < model.states; ++i)
    model.stateNames.push_back(block.stateLabel(i));
  if (model.inputs == 1) model.inputNames.push_back("u");
  model.outputNames = outputNames;
  model.outputNames.resize(static_cast<std::size_t>(model.outputs));
  const auto n = static_cast<std::size_t>(model.states);
  const auto m = static_cast<std::size_t>(model.inputs);
  const auto p = static_cast<std::size_t>(model.outputs);
  model.A.assign(n * n, 0.0);
  model.B.assign(n * m, 0.0);
  model.C.assign(p * n, 0.0);
  model.D.assign(p * m, 0.0);

  Evaluator evaluator(block, point);
  const PointValues base = evaluator.at(point.states, point.input);
  model.derivativesAtPoint = base.dx;
  model.outputsAtPoint = base.y;
  for (std::size_t j = 0; j < n; ++j) {
    const Column c = differenceColumn(
        base, stateIncrement(point.states[j], tolerances),
        [&](double delta, PointValues& into) {
          std::vector<double> x = point.states;
          x[j] += delta;
          into = evaluator.at(x, point.input);
          return x[j] - point.states[j];
        });
    const int col = static_cast<int>(j);
    place(model.A, model.states, col, 'A', c.dx, c.dxUndefined, c.dxAbove,
          c.dxBelow, model.undefined);
    place(model.C, model.states, col, 'C', c.y, c.yUndefined, c.yAbove,
          c.yBelow, model.undefined);
  }
  if (model.inputs == 1) {
    const Column c = differenceColumn(
        base, inputIncrement(point.input), [&](double delta, PointValues& into) {
          const double u = point.input + delta;
          into = evaluator.at(point.states, u);
          return u - point.input;
        });
    place(model.B, 1, 0, 'B', c.dx, c.dxUndefined, c.dxAbove, c.dxBelow,
          model.undefined);
    place(model.D, 1, 0, 'D', c.y, c.yUndefined, c.yAbove, c.yBelow,
          model.undefined);
  }
  // The block is left at the point itself.
  evaluator.at(point.states, point.input);
  return model;
}

std::string describeUndefined(const LinearModel& model,
                              const UndefinedEntry& entry) {
  const bool ofDerivative = entry.matrix == 'A' || entry.matrix == 'B';
  const bool byState = entry.matrix == 'A' || entry.matrix == 'C';
  const std::string row =
      ofDerivative ? "d" + model.stateNames[static_cast<std::size_t>(entry.row)] + "/dt"
                   : model.outputNames[static_cast<std::size_t>(entry.row)];
  const std::string column =
      byState ? model.stateNames[static_cast<std::size_t>(entry.column)]
              : model.inputNames[static_cast<std::size_t>(entry.column)];
  return std::string(1, entry.matrix) + "(" + std::to_string(entry.row + 1) +
         "," + std::to_string(entry.column + 1) + "), the slope of " + row +
         " in " + column + ", is not defined at this point: from above it is " +
         formatNumber(entry.above) + ", from below " +
         formatNumber(entry.below) +
         " (a kink, such as a signed square root at zero)";
}

}  // namespace rigsim
