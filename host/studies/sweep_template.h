// The sweep's input template: an input text with {name} placeholders, and
// the runs it makes with the values of the variables put in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/studies/sweep_variables.h"

namespace rigsim {

// One run of a sweep: the values of the variables, in their order, and the
// input text made from the template.
struct SweepPoint {
  std::vector<double> values;
  std::string input;
};

// The most runs a sweep may have (the product of the variables' counts):
// a million, each a row of the summary.
constexpr std::size_t kMaxSweepRuns = 1000000;

// The product of the variables' counts, or kMaxSweepRuns + 1 when it is
// above kMaxSweepRuns (without overflow, however many the variables).
std::size_t sweepRunCount(const std::vector<SweepVariable>& variables);

// A sweep's template and variables, checked, and its points made one at a
// time by their number: nothing holds the whole list.  Placeholders are
// written {name}; "{{" and "}}" stand for a brace.  The constructor throws
// UsageError for a placeholder that no variable names, a variable that no
// placeholder uses, a name given twice, a brace left open, or more than
// kMaxSweepRuns runs.
class SweepPlan {
 public:
  SweepPlan(const std::string& inputTemplate,
            std::vector<SweepVariable> variables);

  std::size_t size() const { return size_; }
  // Point n of size(), in the order of expandSweep: the first variable
  // slowest.
  SweepPoint pointAt(std::size_t n) const;
  const std::vector<SweepVariable>& variables() const { return variables_; }

 private:
  struct Piece {
    bool placeholder = false;
    std::string text;     // the literal, or the variable's name
    std::size_t variable = 0;  // a placeholder's variable
  };
  std::vector<SweepVariable> variables_;
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

// Every combination of the variables' values, the first variable slowest,
// with the checks of SweepPlan.
std::vector<SweepPoint> expandSweep(const std::string& inputTemplate,
                                    const std::vector<SweepVariable>& variables);

}  // namespace rigsim
