// The block's input signal over time, as the user gave it to rigsim:
// a constant, a piecewise-constant table or a CSV file of samples.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rigsim {

class InputSignal {
 public:
  // A number (constant); "T0:V0,T1:V1,..." piecewise constant, each value
  // from its time on and 0 before T0; otherwise the path of a regular CSV
  // file of time,value rows, linear in between and constant beyond the
  // ends (an optional header line, '#' comments, times strictly
  // increasing).  Values are at most the square root of the largest
  // double in size.  Anything else is a UsageError that says what is wrong
  // and where.
  static InputSignal parse(const std::string& argument);

  // Samples handed over by a program rather than read from a file: time,
  // value rows with the meaning of a CSV file's rows.  `source` names them
  // in messages and in describe().  Two rows at one time are a step: the
  // first row's value up to that time, the second's from it on.  A
  // UsageError when a value is not finite, a time goes back or is shared
  // by more than two rows, or there is no row.
  static InputSignal samples(std::vector<double> times,
                             std::vector<double> values,
                             const std::string& source);

  // A function of time, asked for the value at every call.  It has no
  // breakpoints: a jump in it is found only by the solver's error test.
  // Whatever it throws ends the run like an error of the block, and so
  // does a value that is not finite or beyond the bound of an input on the
  // command line (a RunError naming the value and the time).
  static InputSignal function(std::function<double(double)> valueAt,
                              const std::string& source);

  double valueAt(double t) const;

  // The times where the input jumps (table) or has a kink (CSV rows): the
  // solver must stop there instead of integrating across them.
  std::vector<double> breakpoints() const;

  // A short description for the user, such as "constant 0.25".
  std::string describe() const;

 private:
  // What a table gives before its first time: the input at rest.
  static constexpr double kValueBeforeTable = 0.0;

  enum class Shape { Constant, Steps, Linear, Function };

  InputSignal(Shape shape, std::vector<double> times,
              std::vector<double> values, std::string source);

  double stepValueAt(double t) const;
  double linearValueAt(double t) const;
  // The slope of segment k of a linear input, the flat ends included:
  // segment 0 lies before the first row, segment n after the last.
  double segmentSlope(std::size_t k) const;
  // Whether a linear input bends or steps at row k.
  bool linearBreaksAt(std::size_t k) const;

  Shape shape_;
  std::vector<double> times_;   // empty for a constant
  std::vector<double> values_;  // one per time; a constant has one value
  std::string source_;          // where a linear input or a function came from
  std::function<double(double)> function_;
};

}  // namespace rigsim
