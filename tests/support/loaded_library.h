// Opening a block library by file name and finding its gateway, the same
// way on Linux and on 32-bit Windows (where the tests run under Wine).
#pragma once

#include <string>

namespace testing_support {

// The library at `path`, loaded with every reference bound; null when it
// cannot be loaded (libraryError() says why).
void* openLibrary(const char* path);
// The exported symbol `name`, or null.
void* librarySymbol(void* handle, const char* name);
void closeLibrary(void* handle);
// Why the last openLibrary failed.
std::string libraryError();

}  // namespace testing_support
