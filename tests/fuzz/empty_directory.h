// A fresh empty working directory for the fuzz targets that hand names to
// code which may open files: a name the fuzzer makes up then names nothing,
// and only the files a target writes itself exist.
#pragma once

namespace fuzzing {

// Creates the directory, makes it the working directory and removes it,
// with what the target wrote into it, when the process exits.
void enterEmptyDirectory();

// True when `text` could name a file outside that directory, so that a
// target leaves such input alone rather than read whatever lies there.
bool reachesOutside(const char* text, unsigned long length);

}  // namespace fuzzing
