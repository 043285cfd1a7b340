// The size query: the argument checks in their order and with their exact
// texts, the structure-address argument, the name check, what the query
// does to a host structure, and the 38-row reply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host/block/instance.h"
#include "tests/frame/gateway_calls.h"
#include "tests/frame/probe_block.h"
#include "tests/support/arrays.h"

namespace frame_tests {
namespace {

using mexlayer::ArrayPtr;

constexpr const char* kTooFewRight =
    "%s must be called with at least 4 right hand arguments";
constexpr const char* kTooManyLeft =
    "%s called with too many left hand arguments";
constexpr const char* kNotAnInteger =
    "The 4th right hand argument, FLAG, passed to %s must be an integer";
constexpr const char* kInvalidFlag = "Invalid flag passed to %s";

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The 38 rows of a reply, which must be a real 38-by-1 double matrix.
std::vector<double> replyRows(const mxArray* reply) {
  EXPECT_NE(reply, nullptr);
  if (reply == nullptr) return {};
  EXPECT_EQ(mxGetM(reply), 38u);
  EXPECT_EQ(mxGetN(reply), 1u);
  EXPECT_FALSE(mxIsComplex(reply));
  EXPECT_TRUE(mxIsDouble(reply));
  const double* values = mxGetPr(reply);
  return std::vector<double>(values, values + mxGetM(reply) * mxGetN(reply));
}

class SizeQueryTest : public ::testing::TestWithParam<ProbeUnderTest> {
 protected:
  void SetUp() override { probe::reset(); }
  const frame::BlockDescription& block() const { return *GetParam().block; }
  MexGateway gateway() const { return GetParam().gateway; }

  // Expects the query to have raised exactly `text` and done nothing else.
  void expectRaisedOnly(const SizeQueryResult& result, const std::string& text,
                        std::size_t callocBlocksBefore) {
    EXPECT_TRUE(result.outcome.raised);
    EXPECT_EQ(result.outcome.message, text);
    EXPECT_EQ(result.reply, nullptr);
    EXPECT_TRUE(probe::callLog().empty()) << probe::callLog().front();
    EXPECT_EQ(mexlayer::liveCallocBlocks(), callocBlocksBefore);
  }
};

// Each check raises its own message; when several fail, only the first in
// the order of the checks is raised.
TEST_P(SizeQueryTest, ArgumentChecksRaiseTheirMessagesInOrder) {
  struct Case {
    const char* name;
    int nlhs;
    int nrhs;
    ArrayPtr flag;
    const char* format;
  };
  Case cases[] = {
      {"no right-hand argument", 1, 0, nullptr, kTooFewRight},
      {"three right-hand arguments", 0, 3, nullptr, kTooFewRight},
      {"three right-hand, two left-hand", 2, 3, nullptr, kTooFewRight},
      {"two left-hand", 2, 4, mexlayer::scalar(0), kTooManyLeft},
      {"two left-hand and a NaN flag", 2, 4, mexlayer::scalar(kNaN),
       kTooManyLeft},
      {"three left-hand and flag 101", 3, 4, mexlayer::scalar(101),
       kTooManyLeft},
      {"0.5", 1, 4, mexlayer::scalar(0.5), kNotAnInteger},
      {"-0.5", 1, 4, mexlayer::scalar(-0.5), kNotAnInteger},
      {"NaN", 1, 4, mexlayer::scalar(kNaN), kNotAnInteger},
      {"+Inf", 1, 4, mexlayer::scalar(kInf), kNotAnInteger},
      {"-Inf", 1, 4, mexlayer::scalar(-kInf), kNotAnInteger},
      {"[0 0]", 1, 4, mexlayer::realMatrix(1, 2), kNotAnInteger},
      {"[0; 0]", 1, 4, mexlayer::realMatrix(2, 1), kNotAnInteger},
      {"empty", 0, 4, mexlayer::realMatrix(0, 0), kNotAnInteger},
      {"1-by-0", 0, 4, mexlayer::realMatrix(1, 0), kNotAnInteger},
      {"complex 0", 1, 4, testing_support::complexMatrix(1, 1, {0}),
       kNotAnInteger},
      {"text", 1, 4, testing_support::charArray("0"), kNotAnInteger},
      {"int8 0", 1, 4, testing_support::int8Matrix(1, 1, {0}), kNotAnInteger},
      {"int8 101", 1, 4, testing_support::int8Matrix(1, 1, {101}),
       kNotAnInteger},
      {"2^31", 1, 4, mexlayer::scalar(2147483648.0), kNotAnInteger},
      {"-2^31 - 1", 1, 4, mexlayer::scalar(-2147483649.0), kNotAnInteger},
      {"2^32", 1, 4, mexlayer::scalar(4294967296.0), kNotAnInteger},
      {"1e300", 1, 4, mexlayer::scalar(1e300), kNotAnInteger},
      {"101", 1, 4, mexlayer::scalar(101), kInvalidFlag},
      {"1", 0, 4, mexlayer::scalar(1), kInvalidFlag},
      {"-1", 1, 4, mexlayer::scalar(-1), kInvalidFlag},
      {"2^31 - 1", 1, 4, mexlayer::scalar(2147483647.0), kInvalidFlag},
      {"-2^31", 1, 4, mexlayer::scalar(-2147483648.0), kInvalidFlag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::reset();
    std::vector<const mxArray*> rhs(static_cast<std::size_t>(c.nrhs),
                                    emptyArray());
    if (c.nrhs >= 4) rhs[3] = c.flag.get();
    const std::size_t before = mexlayer::liveCallocBlocks();
    expectRaisedOnly(sizeQuery(gateway(), c.nlhs, rhs),
                     withLabel(c.format, block()), before);
  }
}

TEST_P(SizeQueryTest, FlagZeroIsAcceptedWithEitherSign) {
  for (double flag : {0.0, -0.0}) {
    for (int nlhs : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "FLAG " << std::signbit(flag)
                                      << " nlhs " << nlhs);
      probe::reset();
      const auto flagArray = mexlayer::scalar(flag);
      const auto result = sizeQuery(gateway(), emptyArray(), flagArray.get(),
                                    {}, nlhs);
      EXPECT_FALSE(result.outcome.raised) << result.outcome.message;
      EXPECT_EQ(replyRows(result.reply.get()).size(), 38u);
    }
  }
}

// The second right-hand argument carries a structure only in the form
// [address; 5200229]: a real double array of two rows, the marker exactly
// in element 1, and a positive finite address in element 0 (truncated
// toward zero).  Any other argument makes the frame build a stand-alone
// structure and leaves the host's untouched.
TEST_P(SizeQueryTest, OnlyTheMarkedAddressFormCarriesAStructure) {
  const double marker = sizes::kVersion;
  struct Case {
    const char* name;
    ArrayPtr (*argument)(double address, double marker);
    bool carriesStructure;
  };
  const Case cases[] = {
      {"[a; 5200229]",
       [](double a, double m) { return mexlayer::realMatrix(2, 1, {a, m}); },
       true},
      {"[a + 0.75; 5200229]",
       [](double a, double m) {
         return mexlayer::realMatrix(2, 1, {a + 0.75, m});
       },
       true},
      {"2-by-2 with the marker in element 1",
       [](double a, double m) {
         return mexlayer::realMatrix(2, 2, {a, m, 0, 0});
       },
       true},
      {"marker + 1",
       [](double a, double m) {
         return mexlayer::realMatrix(2, 1, {a, m + 1});
       },
       false},
      {"marker - 1",
       [](double a, double m) {
         return mexlayer::realMatrix(2, 1, {a, m - 1});
       },
       false},
      {"marker + 2^-30",
       [](double a, double m) {
         return mexlayer::realMatrix(2, 1, {a, m + std::ldexp(1.0, -30)});
       },
       false},
      {"marker 0",
       [](double a, double) { return mexlayer::realMatrix(2, 1, {a, 0}); },
       false},
      {"row [a 5200229]",
       [](double a, double m) { return mexlayer::realMatrix(1, 2, {a, m}); },
       false},
      {"three rows [a; 5200229; 0]",
       [](double a, double m) {
         return mexlayer::realMatrix(3, 1, {a, m, 0});
       },
       false},
      {"2-by-0",
       [](double, double) { return mexlayer::realMatrix(2, 0); }, false},
      {"empty", [](double, double) { return mexlayer::realMatrix(0, 0); },
       false},
      {"scalar a", [](double a, double) { return mexlayer::scalar(a); },
       false},
      {"complex [a; 5200229]",
       [](double a, double m) {
         return testing_support::complexMatrix(2, 1, {a, m});
       },
       false},
      {"int8 2-by-1",
       [](double, double) { return testing_support::int8Matrix(2, 1, {1, 2}); },
       false},
      {"text", [](double, double) { return testing_support::charArray("ab"); },
       false},
      {"address 0",
       [](double, double m) { return mexlayer::realMatrix(2, 1, {0, m}); },
       false},
      {"address 0.5",
       [](double, double m) { return mexlayer::realMatrix(2, 1, {0.5, m}); },
       false},
      {"negative address",
       [](double a, double m) { return mexlayer::realMatrix(2, 1, {-a, m}); },
       false},
      {"NaN address",
       [](double, double m) { return mexlayer::realMatrix(2, 1, {kNaN, m}); },
       false},
      {"infinite address",
       [](double, double m) { return mexlayer::realMatrix(2, 1, {kInf, m}); },
       false},
      {"address 2^64",
       [](double, double m) {
         return mexlayer::realMatrix(2, 1, {std::ldexp(1.0, 64), m});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::reset();
    rigsim::HostInstance host(block().sfunctionName);
    SimStruct* queried = nullptr;
    probe::initializeSizesAction = [&](SimStruct* S) { queried = S; };
    const auto argument = c.argument(addressOf(host.get()), marker);
    const auto flag = mexlayer::scalar(0);
    const auto result = sizeQuery(gateway(), argument.get(), flag.get());
    ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
    ASSERT_NE(queried, nullptr);
    if (c.carriesStructure) {
      EXPECT_EQ(queried, host.get());
      EXPECT_EQ(host.get()->methods.mdlInitializeSizes,
                block().methods.mdlInitializeSizes);
    } else {
      EXPECT_NE(queried, host.get());
      EXPECT_EQ(host.get()->methods.mdlInitializeSizes, nullptr);
      EXPECT_EQ(host.get()->sizes[sizes::kVersionMarker], 0u);
      EXPECT_EQ(host.get()->sizes[sizes::kOptions], 0u);
    }
  }
}

// Three pages: the first readable, the second inaccessible, the third
// given back to the system, so that addresses can be chosen on each side
// of the edge of readable memory.
class PageEdge {
 public:
#if defined(_WIN32)
  // The third page is decommitted: reserved address space, not readable.
  PageEdge() : pageSize_(systemPageSize()) {
    void* pages = VirtualAlloc(nullptr, 3 * pageSize_,
                               MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return;
    base_ = static_cast<unsigned char*>(pages);
    DWORD previous = 0;
    VirtualProtect(base_ + pageSize_, pageSize_, PAGE_NOACCESS, &previous);
    VirtualFree(base_ + 2 * pageSize_, pageSize_, MEM_DECOMMIT);
  }
  ~PageEdge() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  static std::size_t systemPageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
#else
  PageEdge() : pageSize_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* pages = mmap(nullptr, 3 * pageSize_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(pages);
    mprotect(base_ + pageSize_, pageSize_, PROT_NONE);
    munmap(base_ + 2 * pageSize_, pageSize_);
  }
  ~PageEdge() {
    if (base_ != nullptr) munmap(base_, 2 * pageSize_);
  }
#endif
  PageEdge(const PageEdge&) = delete;
  PageEdge& operator=(const PageEdge&) = delete;

  bool mapped() const { return base_ != nullptr; }
  // The highest place where a whole structure is still readable.
  unsigned char* lastStructureSlot() const {
    return base_ + pageSize_ - sizeof(SimStruct);
  }
  unsigned char* inaccessiblePage() const { return base_ + pageSize_; }
  unsigned char* unmappedPage() const { return base_ + 2 * pageSize_; }

 private:
  std::size_t pageSize_;
  unsigned char* base_ = nullptr;
};

double addressValue(const void* p) {
  return static_cast<double>(reinterpret_cast<std::uintptr_t>(p));
}

// A person at the command line can hand in any number marked as a
// structure.  An address that is misaligned, inside the low guard pages or
// not readable for a whole structure is not followed: the query answers as
// with no structure argument.
TEST_P(SizeQueryTest, AddressThatCannotHoldAStructureIsNotFollowed) {
  PageEdge pages;
  ASSERT_TRUE(pages.mapped());
  rigsim::HostInstance host(block().sfunctionName);
  const double readableHost = addressOf(host.get());
  const struct Case {
    const char* name;
    double address;
  } cases[] = {
      {"8", 8},
      {"4096", 4096},
      {"12345", 12345},
      {"just below 64 KiB", 65536 - 8},
      {"2^47", std::ldexp(1.0, 47)},
      {"1e18", 1e18},
      {"2^63", std::ldexp(1.0, 63)},
      {"a real structure's address plus half its alignment",
       readableHost + alignof(SimStruct) / 2},
      {"an inaccessible page", addressValue(pages.inaccessiblePage())},
      {"an unmapped page", addressValue(pages.unmappedPage())},
      {"a structure running into an inaccessible page",
       addressValue(pages.lastStructureSlot() + alignof(SimStruct))},
  };
  const std::vector<double> standalone = probeCommandLineSizes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::reset();
    const auto argument =
        mexlayer::realMatrix(2, 1, {c.address, sizes::kVersion});
    const auto flag = mexlayer::scalar(0);
    const auto result = sizeQuery(gateway(), argument.get(), flag.get());
    ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
    EXPECT_EQ(replyRows(result.reply.get()), standalone);
  }
  EXPECT_EQ(host.get()->methods.mdlInitializeSizes, nullptr);
  EXPECT_EQ(host.get()->sizes[sizes::kVersionMarker], 0u);
}

// A structure that ends exactly where readable memory ends is a structure.
TEST_P(SizeQueryTest, StructureAtTheEdgeOfReadableMemoryIsFollowed) {
  PageEdge pages;
  ASSERT_TRUE(pages.mapped());
  auto* S = new (pages.lastStructureSlot()) SimStruct{};
  S->modelName = block().sfunctionName;
  SimStruct* queried = nullptr;
  probe::initializeSizesAction = [&](SimStruct* seen) { queried = seen; };
  const auto result = hostQuery(gateway(), S);
  ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
  EXPECT_EQ(queried, S);
  EXPECT_EQ(S->sizes[sizes::kVersionMarker], sizes::kVersion);
}

// A host structure named otherwise than the block is refused before
// anything is installed or run.  The message carries the block's name and
// the structure's, cut at the 256-character buffer.
TEST_P(SizeQueryTest, NameMismatchIsRefusedWithBothNames) {
  const std::string own = block().sfunctionName;
  const std::string longName(300, 'n');
  struct Case {
    const char* name;
    std::optional<std::string> modelName;
  };
  const Case cases[] = {
      {"another name", std::string("another_block_sf")},
      {"other case", std::string("PROBE_") + (own.c_str() + 6)},
      {"a prefix of the name", own.substr(0, own.size() - 1)},
      {"the name and more", own + "x"},
      {"the name and a blank", own + " "},
      {"empty name", std::string()},
      {"no name", std::nullopt},
      {"300 characters", longName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::reset();
    rigsim::HostInstance host(c.modelName.value_or(""));
    if (!c.modelName) host.get()->modelName = nullptr;
    host.info().modelFlags = 0xFFFFFFFF;
    const std::string full =
        "S-function name mismatch. Name in source is \"#define "
        "S_FUNCTION_NAME " + own + "\", whereas name of the S-function MEX "
        "file is \"" + c.modelName.value_or("") +
        "\". The source needs to be updated";
    const std::size_t before = mexlayer::liveCallocBlocks();
    expectRaisedOnly(hostQuery(gateway(), host.get()), full.substr(0, 255),
                     before);
    const SimStruct* S = host.get();
    const MethodSlots none{};
    EXPECT_EQ(std::memcmp(&S->methods, &none, sizeof none), 0)
        << "method entries were installed";
    EXPECT_EQ(S->sizes[sizes::kVersionMarker], 0u);
    EXPECT_EQ(S->sizes[sizes::kOptions], 0u);
    // A size-query failure is raised, not reported in the structure.
    EXPECT_EQ(S->errorStatus, nullptr);
    EXPECT_EQ(host.info().modelFlags, 0xFFFFFFFFu);
  }
}

TEST(SizeQueryNameCheck, ReservedBlockNameSkipsTheCheck) {
  probe::reset();
  rigsim::HostInstance host("any_library_name");
  SimStruct* queried = nullptr;
  probe::initializeSizesAction = [&](SimStruct* S) { queried = S; };
  const auto result = hostQuery(probe::nameCheckExemptGateway, host.get());
  EXPECT_FALSE(result.outcome.raised) << result.outcome.message;
  EXPECT_EQ(queried, host.get());
}

// On a host structure the query changes the ten method slots, sizes entry
// 19 and bit 13 of entry 23, and nothing else of the structure or its
// run-time information, when the block's mdlInitializeSizes writes nothing.
TEST_P(SizeQueryTest, HostStructureChangesOnlyInItsThreePlaces) {
  rigsim::HostInstance host(block().sfunctionName);
  SimStruct* S = host.get();
  for (int entry = 0; entry < sizes::kCount; ++entry)
    S->sizes[entry] = 0x01010101u * static_cast<std::uint32_t>(entry + 1);
  S->methods.mdlSetWorkWidths = [](SimStruct*) {};
  S->methods.hostSlot3 = &host;
  SimStruct expected;
  std::memcpy(&expected, S, sizeof expected);
  RunTimeInfo expectedInfo;
  std::memcpy(&expectedInfo, &host.info(), sizeof expectedInfo);

  const std::size_t before = mexlayer::liveCallocBlocks();
  std::size_t duringSizes = 0;
  probe::initializeSizesAction = [&](SimStruct*) {
    duringSizes = mexlayer::liveCallocBlocks();
  };
  const auto result = hostQuery(gateway(), S);
  ASSERT_FALSE(result.outcome.raised) << result.outcome.message;

  const frame::BlockMethods& own = block().methods;
  expected.methods.mdlInitializeSizes = own.mdlInitializeSizes;
  expected.methods.mdlInitializeSampleTimes = own.mdlInitializeSampleTimes;
  expected.methods.mdlInitializeConditions = own.mdlInitializeConditions;
  expected.methods.mdlStart = own.mdlStart;
  expected.methods.mdlGetTimeOfNextVarHit = own.mdlGetTimeOfNextVarHit;
  expected.methods.mdlOutputs = own.mdlOutputs;
  expected.methods.mdlUpdate = own.mdlUpdate;
  expected.methods.mdlDerivatives = own.mdlDerivatives;
  expected.methods.mdlZeroCrossings = own.mdlZeroCrossings;
  expected.methods.mdlTerminate = own.mdlTerminate;
  expected.sizes[sizes::kVersionMarker] = sizes::kVersion;
  expected.sizes[sizes::kOptions] |= sizes::kOptionSetBySizeQuery;
  EXPECT_EQ(std::memcmp(&expected, S, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(&expectedInfo, &host.info(), sizeof expectedInfo), 0);
  EXPECT_EQ(duringSizes, before) << "the host path allocated";
}

// Entry 19 holds the marker when mdlInitializeSizes runs; bit 13 of entry
// 23 is added only after it, and the reply is created after it too, with
// the create call that the library binds, 38 rows, 1 column, real.
TEST_P(SizeQueryTest, QueryStepsRunInTheirOrder) {
  rigsim::HostInstance host(block().sfunctionName);
  SimStruct* S = host.get();
  std::uint32_t markerSeen = 0;
  std::uint32_t optionsSeen = 0xFFFFFFFF;
  probe::initializeSizesAction = [&](SimStruct* queried) {
    markerSeen = queried->sizes[sizes::kVersionMarker];
    optionsSeen = queried->sizes[sizes::kOptions];
    queried->sizes[sizes::kOptions] = sizes::kBlockOptions;
  };
  const auto result = hostQuery(gateway(), S);
  ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
  EXPECT_EQ(markerSeen, sizes::kVersion);
  EXPECT_EQ(optionsSeen, 0u);
  EXPECT_EQ(S->sizes[sizes::kOptions], 2304u + 8192u);
  const std::vector<probe::MethodCall> expected = {
      {"mdlInitializeSizes", S, {}},
      {GetParam().createCall, nullptr, {38, 1, mxREAL}},
  };
  EXPECT_EQ(probe::callLog(), expected);
}

// Neither the error status that mdlInitializeSizes leaves nor a service
// that failed in it stops the query: the reply shows what was declared
// before the failure.
TEST_P(SizeQueryTest, WhatInitializeSizesLeavesIsNotLookedAt) {
  struct Case {
    const char* name;
    void (*action)(SimStruct* S);
  };
  const Case cases[] = {
      {"reports an error",
       [](SimStruct* S) {
         setSizeEntry(S, sizes::kNumContStates, 3);
         frame::reportError(S, frame::ReportStyle::StoreOnly, "probe failure");
       }},
      {"a port-count service fails",
       [](SimStruct* S) {
         setSizeEntry(S, sizes::kNumContStates, 3);
         if (!S->inputPortCountService(S->inputPortCountContext, -1)) return;
         setSizeEntry(S, sizes::kNumSampleTimes, 2);
       }},
  };
  std::vector<double> expected(sizes::kCount, 0.0);
  expected[sizes::kNumContStates] = 3;
  expected[sizes::kVersionMarker] = 5200229;
  expected[sizes::kOptions] = 8192;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::initializeSizesAction = c.action;
    const auto result = commandLineQuery(gateway());
    EXPECT_FALSE(result.outcome.raised) << result.outcome.message;
    EXPECT_EQ(replyRows(result.reply.get()), expected);
  }
}

// Row i of the reply is sizes entry i: rows 15 to 18 and 23 as unsigned
// words, every other row signed; row 23 includes bit 13.  The reply lands
// in element 0 of the left-hand array also for a left-hand count of 0.
TEST_P(SizeQueryTest, ReplyHoldsEveryEntrySignedOrUnsigned) {
  struct Entry {
    int entry;
    std::uint32_t word;
    double row;
  };
  const Entry entries[] = {
      {0, 7, 7},
      {4, 0xFFFFFFFE, -2},
      {5, 0xFFFFFFFF, -1},
      {8, 0x80000000, -2147483648.0},
      {14, 0xFFFFFFFF, -1},
      {15, 0xFFFFFFFF, 4294967295.0},
      {16, 0x80000000, 2147483648.0},
      {17, 0xFFFFFFFE, 4294967294.0},
      {18, 0xFFFFFFFD, 4294967293.0},
      {19, 0xFFFFFFFF, 5200229},
      {22, 0xFFFFFFFF, -1},
      {23, 0xFFFFDFFF, 4294967295.0},
      {24, 0xFFFFFFFF, -1},
      {31, 0x80000001, -2147483647.0},
      {37, 0x7FFFFFFF, 2147483647.0},
  };
  for (int nlhs : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "nlhs " << nlhs);
    probe::reset();
    probe::initializeSizesAction = [](SimStruct*) {};
    rigsim::HostInstance host(block().sfunctionName);
    std::vector<double> expected(sizes::kCount);
    for (int entry = 0; entry < sizes::kCount; ++entry) {
      host.get()->sizes[entry] = static_cast<std::uint32_t>(100 + entry);
      expected[entry] = 100 + entry;
    }
    for (const Entry& e : entries) {
      host.get()->sizes[e.entry] = e.word;
      expected[e.entry] = e.row;
    }
    const auto result = hostQuery(gateway(), host.get(), nlhs);
    ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
    EXPECT_EQ(replyRows(result.reply.get()), expected);
  }
}

// The probe's own declarations, read without a simulation; dialog
// parameters are recorded but change nothing in the reply.
TEST_P(SizeQueryTest, CommandLineReplyShowsWhatTheBlockDeclared) {
  const std::vector<double> expected = probeCommandLineSizes();
  const auto first = mexlayer::scalar(1);
  const auto second = testing_support::charArray("two");
  const std::vector<std::vector<const mxArray*>> parameterLists = {
      {}, {first.get(), second.get()}};
  for (const auto& parameters : parameterLists) {
    SCOPED_TRACE(testing::Message() << parameters.size() << " parameters");
    const auto flag = mexlayer::scalar(0);
    const auto result =
        sizeQuery(gateway(), emptyArray(), flag.get(), parameters);
    ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
    EXPECT_EQ(replyRows(result.reply.get()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(BothProbes, SizeQueryTest,
                         ::testing::Values(kClearing, kStoring),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace frame_tests
