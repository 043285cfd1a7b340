// The model file: a model written as text, one block, connection or
// recorded signal per line (the README's "Models" section describes the
// format).  The reader checks the form of each line and that names are
// unique; what needs the blocks themselves (their kinds, ports, widths and
// parameters) is checked when the model is assembled, with the origins the
// reader keeps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/model/model_spec.h"

namespace rigsim::model {

// A model file's `{name}` placeholders are replaced by the number `values`
// gives each name, written exactly (the fewest digits that read back as the
// same double).
using PlaceholderValues = std::map<std::string, double>;

// The model in the file at `path`.  Relative library paths are resolved
// against the file's folder.  Throws UsageError "FILE:LINE: message" for a
// line that is not well formed, and one naming the file for a file that
// cannot be read.
ModelSpec readModelFile(const std::string& path,
                        const PlaceholderValues& values);

// The model written in `text`, as if read from the file `fileName` (which
// names it in messages and origins and whose folder relative library paths
// are resolved against; "" or a bare name: the current folder).
ModelSpec parseModelText(const std::string& text, const std::string& fileName,
                         const PlaceholderValues& values);

// The model as a model file: blocks, then connections, then records, one a
// line.  Reading the text back gives the same blocks, connections and
// records (origins aside).  Throws UsageError for a spec that no model file
// can hold: a name that is not a name, a unit or value with a line break,
// a unit with ']', '"' or '#'.
std::string writeModelText(const ModelSpec& spec);

// The model written in `text` with its values as written: placeholders and
// doubled braces kept, each value's form checked as parseModelText checks
// it.  For a front end that reads a model to change it and write it back
// (the Python builder); library paths are resolved as parseModelText does.
ModelSpec parseModelTemplate(const std::string& text,
                             const std::string& fileName);

// A model whose values are as written (parseModelTemplate's) as a model
// file: the layout of writeModelText, the values' braces left as they are.
std::string writeModelTemplate(const ModelSpec& spec);

// The names of the placeholders that the values of `text` use, each once,
// in order of first use; placeholders in comments are none.  Lines that do
// not read are skipped: reading the model reports them.
std::vector<std::string> modelPlaceholders(const std::string& text);

}  // namespace rigsim::model
