// The files of a run, by identity: the model's outputs (trace, dump,
// report) and its flash image against one another and against every other
// file the run reads or writes, checked when the model is configured,
// before any of them is opened, written or truncated.
#pragma once

#include "sim.h"

namespace sim {

// Ends the process ("sim: ...", status 3) when two of the run's files are
// one file under whatever names, or when an output cannot be written at
// all.  An output may not be:
// - the image, another output (the pairs the refusals name),
// - standard input, output or error (/dev/stdout, a log both write),
// - a file the command line names (write's input, read's output),
// - a descriptor not opened yet (/proc/self/fd/N, /dev/fd/N), which would
//   be whichever file the run opens there;
// nor may the image be standard output or error or a descriptor not
// opened yet.  A name that does not exist yet counts by the file it would make.
void refuse_shared_files(const config &cfg);

} // namespace sim
