// The simulation structure laid out for the target: every record's members
// lie in their order back to back, each at its natural alignment, and a
// member's size changes between 32-bit Windows and 64-bit Linux exactly
// when it holds an address (a pointer, a service or a method entry).  Ints
// and words stay 32 bits and doubles 64 on both; a `long` or a `size_t`
// in a record would change size with the target and fail here.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/simstruct.h"

namespace {

// One row of the layout table. The offset, size and alignment come from the compiler building the
// test, while windows32Size and linux64Size are written by hand, so the tests can set what was
// built against what is expected.
struct Member {
  const char* name;
  std::size_t offset;
  std::size_t size;
  std::size_t alignment;
  bool holdsAddress;
  // The size the member has on 32-bit Windows and on 64-bit Linux.
  std::size_t windows32Size;
  std::size_t linux64Size;
};

// Decides from the declared type alone. The is_pointer_v trait is true for pointers to data and to
// functions but false for arrays and class types, so PortWidthSlot is matched by its exact type.
template <typename T>
constexpr bool holdsAddress() {
  return std::is_pointer_v<T> || std::is_same_v<T, PortWidthSlot>;
}

// A macro because offsetof and the # operator need the member's own name, which a function could
// not take. The values fill Member in its declaration order, so a field added or moved there must
// be added or moved here too.
#define MEMBER(record, member, size32, size64)                            \
  Member {                                                                \
    #member, offsetof(record, member), sizeof(record::member),            \
        alignof(decltype(record::member)),                                \
        holdsAddress<decltype(record::member)>(), size32, size64          \
  }

constexpr std::size_t kWord = 4, kDouble = 8;
constexpr std::size_t kSizes = sizes::kCount * 4;
// The methods member counts as 24 entries of one address each: 96 bytes with 4-byte pointers, 192
// with 8-byte ones.
constexpr std::size_t kSlots32 = 24 * 4, kSlots64 = 24 * 8;

// The members must be listed in declaration order, since each expected offset is worked out from
// the end of the row before it. A member left out of the middle usually shows up as a wrong offset
// for the next one.
struct Record {
  const char* name;
  std::size_t size;
  std::size_t windows32Size, linux64Size;
  std::vector<Member> members;
};

// Built on the first call and kept until the program ends, so both table-driven tests can hold
// references into it.
const std::vector<Record>& records() {
  static const std::vector<Record> table = {
      {"SimStruct", sizeof(SimStruct), 352, 552,
       {MEMBER(SimStruct, modelName, 4, 8), MEMBER(SimStruct, path, 4, 8),
        MEMBER(SimStruct, root, 4, 8), MEMBER(SimStruct, errorStatus, 4, 8),
        MEMBER(SimStruct, sizes, kSizes, kSizes),
        MEMBER(SimStruct, inputPortCountService, 4, 8),
        MEMBER(SimStruct, inputPortCountContext, 4, 8),
        MEMBER(SimStruct, outputPortCountService, 4, 8),
        MEMBER(SimStruct, outputPortCountContext, 4, 8),
        MEMBER(SimStruct, inputPorts, 4, 8),
        MEMBER(SimStruct, outputPorts, 4, 8),
        MEMBER(SimStruct, givenParamCount, kWord, kWord),
        MEMBER(SimStruct, givenParams, 4, 8),
        MEMBER(SimStruct, contStates, 4, 8), MEMBER(SimStruct, dX, 4, 8),
        MEMBER(SimStruct, contStateDisabled, 4, 8),
        MEMBER(SimStruct, zcBytes, 4, 8),
        MEMBER(SimStruct, nonsampledZCs, 4, 8),
        MEMBER(SimStruct, extraMethods, 4, 8),
        MEMBER(SimStruct, userData, 4, 8), MEMBER(SimStruct, dWork, 4, 8),
        MEMBER(SimStruct, genericServiceSwitch, kWord, kWord),
        MEMBER(SimStruct, mdlInfo, 4, 8),
        MEMBER(SimStruct, dWorkCountService, 4, 8),
        MEMBER(SimStruct, sampleTimes, 4, 8),
        MEMBER(SimStruct, offsetTimes, 4, 8),
        MEMBER(SimStruct, sampleTimeTaskIds, 4, 8),
        MEMBER(SimStruct, methods, kSlots32, kSlots64)}},
      {"RunTimeInfo", sizeof(RunTimeInfo), 72, 104,
       {MEMBER(RunTimeInfo, simMode, kWord, kWord),
        MEMBER(RunTimeInfo, sampleHits, 4, 8),
        MEMBER(RunTimeInfo, simTimeStep, kWord, kWord),
        MEMBER(RunTimeInfo, variableStepSolver, kWord, kWord),
        MEMBER(RunTimeInfo, solverNeedsReset, kWord, kWord),
        MEMBER(RunTimeInfo, modelFlags, kWord, kWord),
        MEMBER(RunTimeInfo, solverRecord, 4, 8),
        MEMBER(RunTimeInfo, callDims, 4, 8),
        MEMBER(RunTimeInfo, genericService, 4, 8),
        MEMBER(RunTimeInfo, callValue, kWord, kWord),
        MEMBER(RunTimeInfo, inputPortDimsService, 4, 8),
        MEMBER(RunTimeInfo, outputPortDimsService, 4, 8),
        MEMBER(RunTimeInfo, callSampleTime, kDouble, kDouble),
        MEMBER(RunTimeInfo, callOffsetTime, kDouble, kDouble),
        MEMBER(RunTimeInfo, simTime, kDouble, kDouble)}},
      {"InputPortRecord", sizeof(InputPortRecord), 48, 56,
       {MEMBER(InputPortRecord, width, kWord, kWord),
        MEMBER(InputPortRecord, directFeedthrough, kWord, kWord),
        MEMBER(InputPortRecord, dataType, kWord, kWord),
        MEMBER(InputPortRecord, signal, 4, 8),
        MEMBER(InputPortRecord, attributes, kWord, kWord),
        MEMBER(InputPortRecord, sampleTime, kDouble, kDouble),
        MEMBER(InputPortRecord, offsetTime, kDouble, kDouble),
        MEMBER(InputPortRecord, complexSignal, kWord, kWord)}},
      {"OutputPortRecord", sizeof(OutputPortRecord), 40, 48,
       {MEMBER(OutputPortRecord, width, kWord, kWord),
        MEMBER(OutputPortRecord, dataType, kWord, kWord),
        MEMBER(OutputPortRecord, signal, 4, 8),
        MEMBER(OutputPortRecord, attributes, kWord, kWord),
        MEMBER(OutputPortRecord, sampleTime, kDouble, kDouble),
        MEMBER(OutputPortRecord, offsetTime, kDouble, kDouble),
        MEMBER(OutputPortRecord, complexSignal, kWord, kWord)}},
      {"DWorkRecord", sizeof(DWorkRecord), 16, 24,
       {MEMBER(DWorkRecord, width, kWord, kWord),
        MEMBER(DWorkRecord, dataType, kWord, kWord),
        MEMBER(DWorkRecord, data, 4, 8), MEMBER(DWorkRecord, name, 4, 8)}},
      {"DimensionRecord", sizeof(DimensionRecord), 16, 24,
       {MEMBER(DimensionRecord, width, kWord, kWord),
        MEMBER(DimensionRecord, numDims, kWord, kWord),
        MEMBER(DimensionRecord, dims, 4, 8),
        MEMBER(DimensionRecord, reserved, kWord, kWord)}},
      {"SolverRecord", sizeof(SolverRecord), 4, 8,
       {MEMBER(SolverRecord, zcSignalVector, 4, 8)}},
  };
  return table;
}

// Picks the expected column by pointer size alone: a build whose pointers are not 4 bytes is held
// to the 64-bit Linux sizes.
constexpr bool kWindows32 = sizeof(void*) == 4;

// Rounds up to the next multiple of alignment, which must not be zero; integer division drops the
// remainder. Offset 20 with alignment 8 gives 27 / 8 * 8 = 24, and 24 stays 24.
std::size_t alignedUp(std::size_t offset, std::size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

TEST(StructureLayout, MembersLieInOrderAtTheirNaturalAlignment) {
  for (const Record& record : records()) {
    SCOPED_TRACE(record.name);
    std::size_t end = 0;
    for (const Member& member : record.members) {
      SCOPED_TRACE(member.name);
      EXPECT_EQ(member.offset, alignedUp(end, member.alignment));
      // Continues from the real offset, not the expected one, so one misplaced member does not
      // make the rows after it fail as well.
      end = member.offset + member.size;
    }
    // Not an equality, because a record may end in padding: on 32-bit Windows the members of
    // InputPortRecord end at 44 and its size is 48.
    EXPECT_GE(record.size, end);
  }
}

TEST(StructureLayout, OnlyMembersHoldingAnAddressChangeSizeWithTheTarget) {
  for (const Record& record : records()) {
    SCOPED_TRACE(record.name);
    EXPECT_EQ(record.size,
              kWindows32 ? record.windows32Size : record.linux64Size);
    for (const Member& member : record.members) {
      SCOPED_TRACE(member.name);
      EXPECT_EQ(member.size,
                kWindows32 ? member.windows32Size : member.linux64Size);
      // Compares the two written columns with each other, so a wrong entry for the other target is
      // caught on either build.
      const bool changesSize = member.windows32Size != member.linux64Size;
      // The equality works both ways: an address that keeps its size fails, and so does a plain
      // value that changes. The methods member is let through by name because holdsAddress looks
      // only at the member's own type, not at what it contains.
      EXPECT_EQ(changesSize, member.holdsAddress ||
                                 std::string(member.name) == "methods");
    }
  }
}

// A 32-bit Windows compiler aligns a double in a record to 8 bytes, so the
// port records carry 4 bytes of padding before their sample times.
TEST(StructureLayout, DoublesLieOnEightBytes) {
  // On 32-bit Windows five 4-byte members come first and end at 20, so the double moves up to 24.
  EXPECT_EQ(offsetof(InputPortRecord, sampleTime) % 8, 0u);
  EXPECT_EQ(offsetof(OutputPortRecord, sampleTime) % 8, 0u);
  EXPECT_EQ(offsetof(RunTimeInfo, callSampleTime) % 8, 0u);
  // An alignment of 8 also makes the record's size a multiple of 8, which keeps the doubles
  // aligned in every element of an array of these records.
  EXPECT_EQ(alignof(InputPortRecord), 8u);
}

}  // namespace
