// What rigsim prints for a person: the declaration of a library, the last
// outputs of a run and the solver statistics.
#pragma once

#include <string>
#include <vector>

#include "host/block.h"
#include "host/io/results.h"
#include "host/io/row_sink.h"
#include "host/simulation.h"

namespace rigsim {

// The size query and the sample times, as a table.
std::string declarationTable(const Block& block,
                             const std::vector<OutputColumn>& columns);

// The outputs of the last row, one line each with name and unit; nothing
// when there was no row.
std::string lastOutputs(const std::vector<OutputColumn>& columns,
                        const LastRowSink& last);

// "steps 812, derivative evaluations 1630, zero crossings located 4,
// solver resets 5, reset requests honoured 2, skipped 7, solver switches 0,
// wall time 0.012 s"
std::string statisticsLine(const RunStatistics& statistics);

}  // namespace rigsim
