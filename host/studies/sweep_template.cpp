// The sweep's input template: cut into literal text and placeholders,
// checked against the variables, and filled in for every combination of
// their values.
#include "host/studies/sweep_template.h"

#include <cstddef>

#include "host/base/errors.h"
#include "host/base/format.h"

namespace rigsim {
namespace {

// A template cut into literal text and placeholders.
struct TemplatePiece {
  bool placeholder = false;
  std::string text;  // the literal, or the variable's name
};

std::vector<TemplatePiece> parseTemplate(const std::string& text) {
  std::vector<TemplatePiece> pieces{{}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      pieces.back().text += c;
      ++i;
    } else if (c == '{') {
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
      pieces.push_back({});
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
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variables[i].name == name) return static_cast<int>(i);
  return -1;
}

void checkVariables(const std::vector<SweepVariable>& variables) {
  if (variables.empty())
    throw UsageError("a sweep needs at least one --vary NAME=FROM:TO:COUNT");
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
    used[static_cast<std::size_t>(index)] = true;
  }
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (!used[i])
      throw UsageError("--vary " + variables[i].name + ": the --input "
                       "template \"" + inputTemplate + "\" has no {" +
                       variables[i].name + "}");
}

// The point of the variables' values number k[i] each.
SweepPoint pointAt(const std::vector<TemplatePiece>& pieces,
                   const std::vector<SweepVariable>& variables,
                   const std::vector<int>& k) {
  SweepPoint point;
  for (std::size_t i = 0; i < variables.size(); ++i)
    point.values.push_back(variables[i].valueAt(k[i]));
  for (const auto& piece : pieces)
    point.input += piece.placeholder
                       ? exactNumber(point.values[static_cast<std::size_t>(
                             variableIndex(variables, piece.text))])
                       : piece.text;
  return point;
}

}  // namespace

std::vector<SweepPoint> expandSweep(const std::string& inputTemplate,
                                    const std::vector<SweepVariable>& variables) {
  checkVariables(variables);
  const auto pieces = parseTemplate(inputTemplate);
  checkPlaceholders(inputTemplate, pieces, variables);

  std::size_t total = 1;
  for (const auto& variable : variables)
    total *= static_cast<std::size_t>(variable.count);
  std::vector<SweepPoint> points;
  points.reserve(total);
  std::vector<int> k(variables.size(), 0);
  for (std::size_t n = 0; n < total; ++n) {
    points.push_back(pointAt(pieces, variables, k));
    // The last variable moves fastest, like nested loops in order.
    for (std::size_t i = variables.size(); i-- > 0;) {
      if (++k[i] < variables[i].count) break;
      k[i] = 0;
    }
  }
  return points;
}

}  // namespace rigsim
