// pollution_sf: the chemistry of an air pollution model (Verwer, SIAM J.
// Sci. Comput. 15, 1994), 20 species in 25 reactions, concentrations in
// ppm and time in minutes.  Stiff throughout (the fastest species, atomic
// oxygen in its excited state, lives about 2e-12 min), and at t = 60 its
// components span sixteen decades, from 0.32 down to 4e-17: a problem on
// which a tolerance must hold for small components as well as large ones.
// No input, no zero crossing; the outputs are the twenty states.
#include "frame/library.h"

namespace pollution {
namespace {

constexpr int kSpecies = 20;
constexpr int kReactions = 25;
constexpr int kOutputWidths[] = {kSpecies};

// The rate constants k1 .. k25 (1/min for the first-order reactions,
// 1/(ppm min) for the second-order ones).
constexpr double kRate[kReactions] = {
    0.35,   26.6,   1.23e4, 8.6e-4, 8.2e-4,  1.5e4, 1.3e-4, 2.4e4,  1.65e4,
    9e3,    0.022,  1.2e4,  1.88,   1.63e4,  4.8e6, 3.5e-4, 0.0175, 1e8,
    4.44e11, 1240.0, 2.1,   5.78,   0.0474,  1780.0, 3.12};

// One reaction: it consumes its one or two reactants (second: kNone for
// a first-order reaction), at k times their concentrations, and makes the
// products listed (a product made twice is listed twice).  Species and
// reactions are numbered from 0 here, one less than in the paper.
constexpr int kNone = -1;
struct Reaction {
  int first, second;
  int produced[3];
};

constexpr Reaction kReaction[kReactions] = {
    {0, kNone, {1, 2, kNone}},       // r1:  NO2 -> NO + O3P
    {1, 3, {0, kNone, kNone}},       // r2:  NO + O3 -> NO2
    {4, 1, {0, 5, kNone}},           // r3:  HO2 + NO -> NO2 + OH
    {6, kNone, {4, 4, 7}},           // r4:  HCHO -> 2 HO2 + CO
    {6, kNone, {7, kNone, kNone}},   // r5:  HCHO -> CO
    {6, 5, {4, 7, kNone}},           // r6:  HCHO + OH -> HO2 + CO
    {8, kNone, {4, 7, 9}},           // r7:  ALD -> HO2 + CO + MEO2
    {8, 5, {10, kNone, kNone}},      // r8:  ALD + OH -> C2O3
    {10, 1, {0, 9, 11}},             // r9:  C2O3 + NO -> NO2 + MEO2 + CO2
    {10, 0, {12, kNone, kNone}},     // r10: C2O3 + NO2 -> PAN
    {12, kNone, {0, 10, kNone}},     // r11: PAN -> NO2 + C2O3
    {9, 1, {0, 13, kNone}},          // r12: MEO2 + NO -> NO2 + CH3O
    {13, kNone, {4, 6, kNone}},      // r13: CH3O -> HO2 + HCHO
    {0, 5, {14, kNone, kNone}},      // r14: NO2 + OH -> HNO3
    {2, kNone, {3, kNone, kNone}},   // r15: O3P -> O3
    {3, kNone, {15, kNone, kNone}},  // r16: O3 -> O1D
    {3, kNone, {2, kNone, kNone}},   // r17: O3 -> O3P
    {15, kNone, {5, 5, kNone}},      // r18: O1D -> 2 OH
    {15, kNone, {2, kNone, kNone}},  // r19: O1D -> O3P
    {16, 5, {4, 17, kNone}},         // r20: SO2 + OH -> HO2 + SO4
    {18, kNone, {1, kNone, kNone}},  // r21: NO3 -> NO
    {18, kNone, {0, 2, kNone}},      // r22: NO3 -> NO2 + O3P
    {0, 3, {18, kNone, kNone}},      // r23: NO2 + O3 -> NO3
    {18, 0, {19, kNone, kNone}},     // r24: NO3 + NO2 -> N2O5
    {19, kNone, {0, 18, kNone}},     // r25: N2O5 -> NO2 + NO3
};

// NO, O3, HCHO, CO, ALD and SO2 present at the start, nothing else.
constexpr double kStart[kSpecies] = {0.0, 0.2,  0.0, 0.04, 0.0, 0.0, 0.1,
                                     0.3, 0.01, 0.0, 0.0,  0.0, 0.0, 0.0,
                                     0.0, 0.0,  0.007, 0.0, 0.0, 0.0};

constexpr frame::BlockDeclaration kDeclaration =
    frame::statesOutDeclaration("pollution_sf", kSpecies, kOutputWidths);

void mdlInitializeConditions(SimStruct* S) {
  for (int i = 0; i < kSpecies; ++i) S->contStates[i] = kStart[i];
}

void mdlDerivatives(SimStruct* S) {
  const double* y = S->contStates;
  double* dy = S->dX;
  for (int i = 0; i < kSpecies; ++i) dy[i] = 0.0;
  for (int j = 0; j < kReactions; ++j) {
    const Reaction& r = kReaction[j];
    double rate = kRate[j] * y[r.first];
    if (r.second != kNone) rate *= y[r.second];
    dy[r.first] -= rate;
    if (r.second != kNone) dy[r.second] -= rate;
    for (const int species : r.produced)
      if (species != kNone) dy[species] += rate;
  }
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &frame::outputStates, nullptr, &mdlDerivatives,
     nullptr});

}  // namespace
}  // namespace pollution

RIG_BLOCK_GATEWAY(mexFunction, pollution::kBlock)
