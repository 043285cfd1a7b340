// The sweep's input template: cut into literal text and placeholders,
// checked against the variables, and filled in for every combination of
// their values.
#include "host/studies/sweep_template.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "host/base/errors.h"
#include "host/base/format.h"

namespace rigsim {
namespace {

// A template cut into literal text and placeholders.
struct TemplatePiece {
  // Tells the two uses of text apart; a default piece is an empty literal.
  bool placeholder = false;
  std::string text;  // the literal, or the variable's name
};

// Scans left to right, testing for a doubled brace before a single one, so "{{a}}" becomes the
// literal "{a}" while "x={a}" becomes "x=", the placeholder a and an empty literal.
std::vector<TemplatePiece> parseTemplate(const std::string& text) {
  // Starts with one empty literal, so that pieces.back() exists and can take text from the first
  // character on.
  std::vector<TemplatePiece> pieces{{}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      pieces.back().text += c;
      ++i;
    } else if (c == '{') {
      // The first closing brace ends the name, so "{a{b}" yields the name "a{b", which
      // isVariableName rejects.
      const auto close = text.find('}', i);
      if (close == std::string::npos)
        throw UsageError("--input: the brace at position " +
                         std::to_string(i + 1) + " of \"" + text +
                         "\" is never closed");
      const std::string name = text.substr(i + 1, close - i - 1);
      if (!isVariableName(name))
        throw UsageError("--input: \"{" + name + "}\" is not a placeholder "
                         "(a name of letters, digits and _)");
      pieces.push_back({true, name});
      // A fresh literal follows each placeholder; without it the next character would be appended
      // to the placeholder's name.
      pieces.push_back({});
      // Leaves i on the closing brace; the loop's own increment steps past it.
      i = close;
    } else if (c == '}') {
      throw UsageError("--input: the brace at position " +
                       std::to_string(i + 1) + " of \"" + text +
                       "\" closes nothing (write }} for a brace)");
    } else {
      pieces.back().text += c;
    }
  }
  return pieces;
}

// The index of the variable named `name`, or -1.
int variableIndex(const std::vector<SweepVariable>& variables,
                  const std::string& name) {
  // The first match wins, which checkVariables relies on to find duplicates.
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variables[i].name == name) return static_cast<int>(i);
  return -1;
}

void checkVariables(const std::vector<SweepVariable>& variables) {
  if (variables.empty())
    throw UsageError("a sweep needs at least one --vary NAME=FROM:TO:COUNT");
  // A repeated name finds its earlier index instead of its own, so the second occurrence is the
  // one that throws.
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variableIndex(variables, variables[i].name) != static_cast<int>(i))
      throw UsageError("--vary " + variables[i].name + " is given twice");
}

// Throws unless every placeholder names a variable and every variable has
// a placeholder.
void checkPlaceholders(const std::string& inputTemplate,
                       const std::vector<TemplatePiece>& pieces,
                       const std::vector<SweepVariable>& variables) {
  std::vector<bool> used(variables.size(), false);
  for (const auto& piece : pieces) {
    if (!piece.placeholder) continue;
    const int index = variableIndex(variables, piece.text);
    if (index < 0)
      throw UsageError("--input \"" + inputTemplate + "\": no --vary names the "
                       "placeholder {" + piece.text + "}");
    // A placeholder may appear several times; marking it again changes nothing.
    used[static_cast<std::size_t>(index)] = true;
  }
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (!used[i])
      throw UsageError("--vary " + variables[i].name + ": the --input "
                       "template \"" + inputTemplate + "\" has no {" +
                       variables[i].name + "}");
}

}  // namespace

std::size_t sweepRunCount(const std::vector<SweepVariable>& variables) {
  std::size_t total = 1;
  for (const auto& variable : variables) {
    const auto count = static_cast<std::size_t>(std::max(variable.count, 1));
    // Compares by division before multiplying, so total never exceeds the limit: at 1000 runs so
    // far, a count of 1000 passes (1000 > 1000 is false), but 1001 gives 1000 > 999 and returns
    // early.
    if (total > kMaxSweepRuns / count) return kMaxSweepRuns + 1;
    total *= count;
  }
  return total;
}

SweepPlan::SweepPlan(const std::string& inputTemplate,
                     std::vector<SweepVariable> variables)
    : variables_(std::move(variables)) {
  // The checks come before the pieces are resolved: names must be unique for an index to be
  // unambiguous, and a placeholder without a variable would turn -1 into a huge index below. The
  // parameter has been moved from, so the body reads variables_.
  checkVariables(variables_);
  const auto pieces = parseTemplate(inputTemplate);
  checkPlaceholders(inputTemplate, pieces, variables_);
  for (const auto& piece : pieces) {
    // Each name is resolved to its index once here, so pointAt needs no search; a literal keeps an
    // unused 0.
    Piece kept{piece.placeholder, piece.text, 0};
    if (piece.placeholder)
      kept.variable =
          static_cast<std::size_t>(variableIndex(variables_, piece.text));
    pieces_.push_back(std::move(kept));
  }
  size_ = sweepRunCount(variables_);
  if (size_ > kMaxSweepRuns) {
    std::string counts;
    for (const auto& variable : variables_)
      counts += (counts.empty() ? "" : " x ") + std::to_string(variable.count);
    throw UsageError("the sweep has " + counts + " runs, more than the " +
                     std::to_string(kMaxSweepRuns) +
                     " a sweep may have; give fewer values or split it");
  }
}

// Reads n as a number whose digits have the variables' counts as bases. With counts 2 and 3, n = 4
// gives 4 % 3 = 1 for the last variable, then 4 / 3 = 1 for the first, so k is {1, 1}. The caller
// must keep n below size(); a larger one wraps round to an earlier point.
SweepPoint SweepPlan::pointAt(std::size_t n) const {
  // The last variable moves fastest, like nested loops in order.
  std::vector<int> k(variables_.size(), 0);
  for (std::size_t i = variables_.size(); i-- > 0;) {
    // The same lower bound of 1 as in sweepRunCount, so that the numbering matches size_ and the
    // divisor is never zero.
    const auto count = static_cast<std::size_t>(std::max(variables_[i].count, 1));
    k[i] = static_cast<int>(n % count);
    n /= count;
  }
  SweepPoint point;
  for (std::size_t i = 0; i < variables_.size(); ++i)
    point.values.push_back(variables_[i].valueAt(k[i]));
  // Runs after the values are complete, since the pieces index into them; repeated placeholders
  // receive the same value.
  for (const auto& piece : pieces_)
    point.input +=
        piece.placeholder ? exactNumber(point.values[piece.variable]) : piece.text;
  return point;
}

// Holds all points at once, up to kMaxSweepRuns of them; sweepEveryPoint calls pointAt per run
// instead.
std::vector<SweepPoint> expandSweep(const std::string& inputTemplate,
                                    const std::vector<SweepVariable>& variables) {
  const SweepPlan plan(inputTemplate, variables);
  std::vector<SweepPoint> points;
  points.reserve(plan.size());
  for (std::size_t n = 0; n < plan.size(); ++n) points.push_back(plan.pointAt(n));
  return points;
}

}  // namespace rigsim
