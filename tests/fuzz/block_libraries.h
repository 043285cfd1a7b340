// The two shipped block libraries, loaded once per fuzzing process as a
// host loads them, for the fuzz targets that call their gateways.
#pragma once

#include <cstdint>

#include "mex/mex_api.h"

namespace fuzzing {

struct BlockLibrary {
  const char* name;  // the S-function name, also the host structure's
  MexGateway gateway;
};

// Library `choice` modulo the number of libraries; aborts when a library
// cannot be loaded, which is no finding of the target's.
const BlockLibrary& blockLibrary(std::uint8_t choice);

}  // namespace fuzzing
