// Arguments that only a foreign client hands to a gateway: an interpreter
// may pass a complex, a character or an integer array where a block
// expects a real double, and the frame must refuse them.  Neither rigsim
// nor the layer ever makes one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "mex/platform.h"

namespace testing_support {

// A complex double matrix with the given real parts and zero imaginary
// parts.
mexlayer::ArrayPtr complexMatrix(std::size_t rows, std::size_t columns,
                                 std::initializer_list<double> realValues = {});
// A character array: not numeric.
mexlayer::ArrayPtr charArray(const std::string& text);
// A numeric array whose elements are one-byte integers (not double).
mexlayer::ArrayPtr int8Matrix(std::size_t rows, std::size_t columns,
                              std::initializer_list<signed char> values = {});

}  // namespace testing_support
