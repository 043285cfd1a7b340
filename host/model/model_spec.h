// A model as it is written down: blocks, connections and recorded signals,
// each with the line of the model file it came from.  The model file
// reader makes it, the Python builder makes it, and the model's assembly
// (host/model/model_block.h) resolves its names against the blocks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rigsim::model {

class Builtin;

// Where something was written: file and line (line 0: not from a file).
struct Origin {
  std::string file;
  int line = 0;
};

struct BlockSpec {
  std::string name;  // unique in the model
  // "library" for a block library (`library` holds its path), otherwise a
  // built-in's kind.
  std::string kind;
  // A block library's path as written (placeholders filled), and that path
  // resolved when the model was read: relative paths against the model
  // file's folder.
  std::string library;
  std::string libraryPath;
  std::map<std::string, std::string> parameters;  // built-ins only
  Origin origin;
  // A built-in that the caller makes itself (the Python module's function
  // block), used instead of the kind's; such a block has no text form.
  std::function<std::unique_ptr<Builtin>()> make = nullptr;
};

// One end of a connection: "block", "block.port", "block.element" or
// "block.port[first:last]" (elements counted from 0, last included), as
// written.  Resolved against the block's ports when the model is built.
struct SignalRef {
  std::string block;
  std::string port;        // empty: the block's only port
  int first = -1;          // -1: the whole port or element
  int last = -1;
  std::string text;        // as written, for messages
};

struct ConnectionSpec {
  SignalRef from;  // an output
  SignalRef to;    // an input
  Origin origin;
};

// A signal written to the results under a name the user gives.
struct RecordSpec {
  std::string name;
  std::string unit;        // may be empty
  SignalRef signal;
  Origin origin;
};

struct ModelSpec {
  std::string file;  // the model file, or empty
  std::vector<BlockSpec> blocks;
  std::vector<ConnectionSpec> connections;
  std::vector<RecordSpec> records;
};

}  // namespace rigsim::model
