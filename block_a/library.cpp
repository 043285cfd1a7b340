// The library Tarnwick_Rigs_sf: the frame with the lumped plant block.
#include "block_a/model.h"
#include "frame/library.h"

RIG_BLOCK_GATEWAY(_mexFunction, block_a::kBlock)
