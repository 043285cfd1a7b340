// matio, the MAT file library, loaded on first use.  It pulls in HDF5 and,
// through it, network and TLS libraries: loading all of them costs every
// start of rigsim several milliseconds, so only a run that writes a MAT
// file pays for it.
#pragma once

#include <matio.h>

namespace rigsim {

// The few matio functions the MAT writer calls.
struct MatioLibrary {
  decltype(&::Mat_CreateVer) createVer;
  decltype(&::Mat_Open) open;
  decltype(&::Mat_Close) close;
  decltype(&::Mat_VarCreate) varCreate;
  decltype(&::Mat_VarFree) varFree;
  decltype(&::Mat_VarSetCell) varSetCell;
  decltype(&::Mat_VarGetCell) varGetCell;
  decltype(&::Mat_VarWrite) varWrite;
  decltype(&::Mat_VarRead) varRead;
  decltype(&::Mat_VarReadInfo) varReadInfo;
  decltype(&::Mat_VarReadDataLinear) varReadDataLinear;
};

// The library, loaded once per process.  Throws OutputError saying what
// is missing when it cannot be loaded.
const MatioLibrary& matioLibrary();

}  // namespace rigsim
