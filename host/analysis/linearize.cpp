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

// The differences of one value in one direction: from above and from
// below, at the increment and at half of it.
struct Differences {
  double above = 0.0, below = 0.0, aboveHalf = 0.0, belowHalf = 0.0;
  double central = 0.0, centralHalf = 0.0, noise = 0.0;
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
  PointValues up, down, upHalf, downHalf;
  double hUp = 0.0, hDown = 0.0, hUpHalf = 0.0, hDownHalf = 0.0;
};

// The differences of each value (derivatives, then outputs) in each
// variable (states, then the input): rows x columns, row-major.
struct DifferenceTable {
  std::size_t rows = 0, columns = 0;
  std::vector<Differences> entries;
  std::vector<double> smallestHalfStep;  // per column
  Differences& at(std::size_t i, std::size_t j) { return entries[i * columns + j]; }
};

Differences differencesOf(double at, double up, double down, double upHalf,
                          double downHalf, const Probes& p) {
  Differences d;
  d.above = (up - at) / p.hUp;
  d.below = (at - down) / p.hDown;
  d.aboveHalf = (upHalf - at) / p.hUpHalf;
  d.belowHalf = (at - downHalf) / p.hDownHalf;
  d.central = (up - down) / (p.hUp + p.hDown);
  d.centralHalf = (upHalf - downHalf) / (p.hUpHalf + p.hDownHalf);
  return d;
}

// The column of variable j: `perturb(delta, into)` evaluates with the
// variable moved by delta and returns the move after rounding.
template <typename Perturb>
void differenceColumn(const PointValues& base, std::size_t j, double increment,
                      Perturb perturb, DifferenceTable& table) {
  Probes p;
  p.hUp = perturb(increment, p.up);
  p.hDown = -perturb(-increment, p.down);
  p.hUpHalf = perturb(increment / 2, p.upHalf);
  p.hDownHalf = -perturb(-increment / 2, p.downHalf);
  const std::size_t n = base.dx.size();
  for (std::size_t i = 0; i < n; ++i)
    table.at(i, j) = differencesOf(base.dx[i], p.up.dx[i], p.down.dx[i],
                                   p.upHalf.dx[i], p.downHalf.dx[i], p);
  for (std::size_t i = 0; i < base.y.size(); ++i)
    table.at(n + i, j) = differencesOf(base.y[i], p.up.y[i], p.down.y[i],
                                       p.upHalf.y[i], p.downHalf.y[i], p);
  table.smallestHalfStep[j] = std::min(p.hUpHalf, p.hDownHalf);
}

// A derivative or output is a sum of terms much larger than itself near
// a steady point (a head that balances a friction loss): its rounding is
// that of the terms, whose size the slopes times the variables give.
void estimateNoise(DifferenceTable& table, const PointValues& base,
                   const std::vector<double>& variables) {
  const std::size_t n = base.dx.size();
  for (std::size_t i = 0; i < table.rows; ++i) {
    double terms = std::fabs(i < n ? base.dx[i] : base.y[i - n]);
    for (std::size_t j = 0; j < table.columns; ++j)
      terms += std::fabs(table.at(i, j).central) * std::fabs(variables[j]);
    for (std::size_t j = 0; j < table.columns; ++j)
      table.at(i, j).noise = 64.0 * kRoundoff * terms / table.smallestHalfStep[j];
  }
}

// The entries of one matrix from the table: rows from `firstRow`, columns
// from `firstColumn`; NaN where undefined.
void place(DifferenceTable& table, std::size_t firstRow, std::size_t rows,
           std::size_t firstColumn, std::size_t columns, char name,
           std::vector<double>& matrix, std::vector<UndefinedEntry>& list) {
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) {
      const Differences& d = table.at(firstRow + i, firstColumn + j);
      if (slopeDefined(d)) {
        matrix[i * columns + j] = d.central;
      } else {
        matrix[i * columns + j] = std::numeric_limits<double>::quiet_NaN();
        list.push_back({name, static_cast<int>(i), static_cast<int>(j), d.above,
                        d.below});
      }
    }
}

}  // namespace

// The solver's increment balances a forward difference's truncation
// against rounding (the square root of the rounding); a central
// difference truncates at the square of the increment and balances at the
// cube root, so the solver's increment is raised by their ratio, the
// rounding to the power -1/6 (about 400).
double forwardIncrement(double x, const SolverSettings& tolerances) {
  const double resolved =
      tolerances.relativeTolerance * std::fabs(x) + tolerances.absoluteTolerance;
  return std::sqrt(kRoundoff * resolved * std::max(std::fabs(x), resolved));
}

double stateIncrement(double x, const SolverSettings& tolerances) {
  return forwardIncrement(x, tolerances) * std::pow(kRoundoff, -1.0 / 6.0);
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
  DifferenceTable table;
  table.rows = n + p;
  table.columns = n + m;
  table.entries.resize(table.rows * table.columns);
  table.smallestHalfStep.resize(table.columns);
  for (std::size_t j = 0; j < n; ++j)
    differenceColumn(base, j, stateIncrement(point.states[j], tolerances),
                     [&](double delta, PointValues& into) {
                       std::vector<double> x = point.states;
                       x[j] += delta;
                       into = evaluator.at(x, point.input);
                       return x[j] - point.states[j];
                     },
                     table);
  std::vector<double> variables = point.states;
  if (m == 1) {
    differenceColumn(base, n, inputIncrement(point.input),
                     [&](double delta, PointValues& into) {
                       const double u = point.input + delta;
                       into = evaluator.at(point.states, u);
                       return u - point.input;
                     },
                     table);
    variables.push_back(point.input);
  }
  estimateNoise(table, base, variables);
  place(table, 0, n, 0, n, 'A', model.A, model.undefined);
  place(table, 0, n, n, m, 'B', model.B, model.undefined);
  place(table, n, p, 0, n, 'C', model.C, model.undefined);
  place(table, n, p, n, m, 'D', model.D, model.undefined);
  // The block is left at the point itself.
  evaluator.at(point.states, point.input);
  return model;
}

std::vector<double> oneSidedA(const LinearModel& model, bool fromAbove) {
  std::vector<double> A = model.A;
  for (const UndefinedEntry& entry : model.undefined)
    if (entry.matrix == 'A')
      A[static_cast<std::size_t>(entry.row * model.states + entry.column)] =
          fromAbove ? entry.above : entry.below;
  return A;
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
