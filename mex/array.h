// The layout of the layer's arrays.  Private to the layer, and to the test
// support that builds the kinds of array only a foreign client (an
// interpreter calling a gateway) hands over: character and integer arrays,
// which the layer itself never creates.
#pragma once

#include <cstddef>
#include <vector>

struct mxArray_tag {
  enum class Kind { Double, Char, Int8 } kind = Kind::Double;
  std::size_t rows = 0;
  std::size_t columns = 0;
  // Double arrays keep their real and imaginary parts apart; the imaginary
  // part is empty for a real array.  Other kinds keep raw bytes in `bytes`
  // and leave both parts empty, which mxGetPr relies on.
  std::vector<double> real;
  std::vector<double> imaginary;
  std::vector<unsigned char> bytes;
};
