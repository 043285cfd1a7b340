#include "block_b/parameters.h"

namespace block_b {

namespace {
constexpr bool everyIndexAssignedOnce(const RecordLayout& layout) {
  for (int count : layout.assignments)
    if (count != 1) return false;
  return true;
}
}  // namespace

// Constant-initialised: the record exists, complete, before any method runs
// and no instance can observe it being filled.
constexpr RecordLayout kRecordLayout = layOutRecord();

static_assert(everyIndexAssignedOnce(kRecordLayout),
              "the chain tables and the single entries must assign each "
              "record index exactly once");

}  // namespace block_b
