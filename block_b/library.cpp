// The library tamar_1998_rigblueprints_sf: the frame with block B.
#include "block_b/model.h"
#include "frame/library.h"

RIG_BLOCK_GATEWAY(mexFunction, block_b::kBlock)
