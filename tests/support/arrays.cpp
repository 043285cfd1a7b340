#include "tests/support/arrays.h"

#include "mex/array.h"

namespace testing_support {

mexlayer::ArrayPtr complexMatrix(std::size_t rows, std::size_t columns,
                                 std::initializer_list<double> realValues) {
  mexlayer::ArrayPtr array(mxCreateDoubleMatrix(rows, columns, mxCOMPLEX));
  double* real = mxGetPr(array.get());
  std::size_t i = 0;
  for (double v : realValues) {
    if (i == rows * columns) break;
    real[i++] = v;
  }
  return array;
}

mexlayer::ArrayPtr charArray(const std::string& text) {
  mexlayer::ArrayPtr array(new mxArray);
  array->kind = mxArray::Kind::Char;
  array->rows = text.empty() ? 0 : 1;
  array->columns = text.size();
  array->bytes.assign(text.begin(), text.end());
  return array;
}

mexlayer::ArrayPtr int8Matrix(std::size_t rows, std::size_t columns,
                              std::initializer_list<signed char> values) {
  mexlayer::ArrayPtr array(new mxArray);
  array->kind = mxArray::Kind::Int8;
  array->rows = rows;
  array->columns = columns;
  array->bytes.assign(rows * columns, 0);
  std::size_t i = 0;
  for (signed char v : values) {
    if (i == array->bytes.size()) break;
    array->bytes[i++] = static_cast<unsigned char>(v);
  }
  return array;
}

}  // namespace testing_support
