// The host instance's storage rules, as a block meets them through its
// structure's services and the allocation after the size query.
#include "host/block/instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/service_log.h"

namespace {

using rigsim::DeclarationFault;
using rigsim::HostInstance;
using rigsim::Service;

// The service calls a block makes, through the structure as a block has it.
int inputPorts(SimStruct* S, int count) {
  return S->inputPortCountService(S->inputPortCountContext, count);
}
int outputPorts(SimStruct* S, int count) {
  return S->outputPortCountService(S->outputPortCountContext, count);
}
int inputDims(SimStruct* S, int port, int width) {
  DimensionRecord dims{width, 1, nullptr, 0};
  return S->mdlInfo->inputPortDimsService(S, port, &dims);
}
int outputDims(SimStruct* S, int port, int width) {
  DimensionRecord dims{width, 1, nullptr, 0};
  return S->mdlInfo->outputPortDimsService(S, port, &dims);
}

// A small declaration every allocation case starts from: two states, one
// zero crossing, two sample times, one input port of width 2, output
// ports of widths 3 and 1, and DWork vectors of widths 1, 3 and 0.
void declare(HostInstance& host) {
  SimStruct* S = host.get();
  setSizeEntry(S, sizes::kNumContStates, 2);
  setSizeEntry(S, sizes::kNumNonsampledZCs, 1);
  setSizeEntry(S, sizes::kNumSampleTimes, 2);
  ASSERT_EQ(inputPorts(S, 1), 1);
  ASSERT_EQ(inputDims(S, 0, 2), 1);
  ASSERT_EQ(outputPorts(S, 2), 1);
  ASSERT_EQ(outputDims(S, 0, 3), 1);
  ASSERT_EQ(outputDims(S, 1, 1), 1);
  ASSERT_EQ(S->dWorkCountService(S, 3), 1);
  const int widths[] = {1, 3, 0};
  for (int i = 0; i < 3; ++i) {
    S->dWork[i].width = widths[i];
    S->dWork[i].dataType = kDWorkTypeInt32;
  }
}

TEST(HostInstanceServices, RefuseWhatNoStorageCanHold) {
  struct Case {
    const char* name;
    std::function<int(SimStruct*)> call;
    int answer;
    int inputWidth;  // of input port 0 afterwards
  };
  const Case cases[] = {
      {"a negative input port count",
       [](SimStruct* S) { return inputPorts(S, -1); }, 0, 0},
      {"a negative output port count",
       [](SimStruct* S) { return outputPorts(S, -1); }, 0, 0},
      {"a negative DWork count",
       [](SimStruct* S) { return S->dWorkCountService(S, -2); }, 0, 0},
      {"an input width of 0", [](SimStruct* S) { return inputDims(S, 0, 0); },
       0, 0},
      {"an output width of -1",
       [](SimStruct* S) { return outputDims(S, 0, -1); }, 0, 0},
      {"a port beyond the count",
       [](SimStruct* S) { return outputDims(S, 1, 4); }, 0, 0},
      {"a negative port", [](SimStruct* S) { return inputDims(S, -1, 1); }, 0,
       0},
      {"no dimension record",
       [](SimStruct* S) {
         return S->mdlInfo->inputPortDimsService(S, 0, nullptr);
       },
       0, 0},
      {"a width of 1", [](SimStruct* S) { return inputDims(S, 0, 1); }, 1, 1},
      {"the generic service",
       [](SimStruct* S) {
         int value = 0;
         return S->mdlInfo->genericService(S, 130, 0, &value);
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInstance host("probe_sf");
    SimStruct* S = host.get();
    ASSERT_EQ(inputPorts(S, 1), 1);
    ASSERT_EQ(outputPorts(S, 1), 1);
    EXPECT_EQ(c.call(S), c.answer);
    // A refused width leaves the port without one.
    EXPECT_EQ(S->inputPorts[0].width, c.inputWidth);
    EXPECT_EQ(S->outputPorts[0].width, 0);
  }
}

TEST(HostInstanceServices, TheHookSeesEveryCallAndARefusedOneChangesNothing) {
  HostInstance host("probe_sf");
  testing_support::ServiceLog log(host);
  log.refuse({Service::OutputPortDims, Service::DWorkCount});
  SimStruct* S = host.get();
  EXPECT_EQ(outputPorts(S, 1), 1);
  EXPECT_EQ(outputDims(S, 0, 4), 0);
  EXPECT_EQ(S->outputPorts[0].width, 0);
  EXPECT_EQ(S->dWorkCountService(S, 2), 0);
  EXPECT_EQ(S->dWork, nullptr);
  EXPECT_EQ(host.dworkCount(), 0);
  EXPECT_EQ(inputPorts(S, -3), 0);
  EXPECT_EQ(log.calls(), (std::vector<std::string>{"out 1", "outdims 0 4",
                                                   "dwork 2", "in -3"}));
}

TEST(HostInstanceAllocation,
     KeepsCellsOfTheDeclaredWidthsAndPointsTheStructureAtThem) {
  HostInstance host("probe_sf");
  declare(host);
  host.allocateDeclared();
  SimStruct* S = host.get();

  EXPECT_EQ(S->contStates, host.states());
  EXPECT_EQ(S->dX, host.derivatives());
  EXPECT_EQ(S->contStateDisabled, host.disabled());
  EXPECT_EQ(S->nonsampledZCs, host.zeroCrossings());
  EXPECT_EQ(S->mdlInfo->solverRecord->zcSignalVector, host.zeroCrossings());
  // Each input element has a pointer of its own into the host's values.
  host.input(0, 1) = 2.5;
  EXPECT_EQ(*S->inputPorts[0].signal[1], 2.5);
  EXPECT_NE(S->inputPorts[0].signal[0], S->inputPorts[0].signal[1]);
  EXPECT_THROW(host.input(0, 2), std::out_of_range);
  EXPECT_EQ(S->outputPorts[0].signal, host.output(0));
  EXPECT_EQ(S->outputPorts[1].signal, host.output(1));

  // A DWork vector holds as many elements as it declared, each zeroed in a
  // double-sized cell, and no more; one of width 0 holds none.
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(host.dworkElement<std::int32_t>(1, e), 0);
    host.dworkElement<std::int32_t>(1, e) = 10 + e;
  }
  EXPECT_EQ(static_cast<std::int32_t*>(S->dWork[1].data)[2], 12);
  host.dworkElement<double>(1, 2) = 0.25;
  EXPECT_EQ(static_cast<double*>(S->dWork[1].data)[2], 0.25);
  EXPECT_THROW(host.dworkElement<std::int32_t>(1, 3), std::out_of_range);
  EXPECT_THROW(host.dworkElement<std::int32_t>(2), std::out_of_range);
  EXPECT_EQ(host.dworkElement<std::int32_t>(0), 0);

  EXPECT_EQ(S->sampleTimeTaskIds[1], 1);
  EXPECT_EQ(S->mdlInfo->sampleHits[0], 1);
  host.setStep(false, false);
  EXPECT_EQ(S->mdlInfo->simTimeStep, kMinorTimeStep);
  EXPECT_EQ(S->mdlInfo->sampleHits[1], 0);
}

TEST(HostInstanceAllocation, RefusesADeclarationItCannotStore) {
  struct Case {
    const char* name;
    std::function<void(SimStruct*)> spoil;
    const char* fault;
  };
  const Case cases[] = {
      {"an input port without a width",
       [](SimStruct* S) { S->inputPorts[0].width = 0; },
       "input port 0 has width 0 and data type 0; rigsim serves ports of "
       "doubles with a width"},
      {"an output port of another type",
       [](SimStruct* S) { S->outputPorts[1].dataType = 1; },
       "output port 1 has width 1 and data type 1; rigsim serves ports of "
       "doubles with a width"},
      {"a negative DWork width", [](SimStruct* S) { S->dWork[2].width = -1; },
       "DWork vector 2 has a negative width"},
      {"a negative state count",
       [](SimStruct* S) { setSizeEntry(S, sizes::kNumContStates, -1); },
       "declares -1 continuous states"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInstance host("probe_sf");
    declare(host);
    c.spoil(host.get());
    try {
      host.allocateDeclared();
      ADD_FAILURE() << "allocated";
    } catch (const DeclarationFault& fault) {
      EXPECT_STREQ(fault.what(), c.fault);
    }
    EXPECT_EQ(host.get()->contStates, nullptr);
  }
}

}  // namespace
