// Result tables as MAT 5 files, through matio, in the layout that Octave's
// load turns into the variables time, outputs, names and units.
#include <matio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/errors.h"
#include "host/io/result_formats.h"
#include "host/io/results.h"

namespace rigsim {

namespace {

struct MatFileCloser {
  void operator()(mat_t* file) const { Mat_Close(file); }
};
struct MatVarFreer {
  void operator()(matvar_t* variable) const { Mat_VarFree(variable); }
};
using MatFile = std::unique_ptr<mat_t, MatFileCloser>;
using MatVar = std::unique_ptr<matvar_t, MatVarFreer>;

MatVar checked(matvar_t* variable, const char* what) {
  if (!variable) throw OutputError(std::string("cannot build ") + what);
  return MatVar(variable);
}

// A real N-by-M matrix from column-major data, copied by matio.
MatVar doubleMatrix(const char* name, std::size_t rows, std::size_t columns,
                    const double* columnMajor) {
  size_t dims[2] = {rows, columns};
  static const double kNoData = 0.0;
  return checked(Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                               const_cast<double*>(columnMajor ? columnMajor : &kNoData), 0),
                 name);
}

MatVar charRow(const std::string& text) {
  size_t dims[2] = {1, text.size()};
  return checked(Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UINT8, 2, dims,
                               const_cast<char*>(text.c_str()), 0),
                 "a string");
}

// A 1-by-M cell array holding one string per column.
MatVar stringCells(const char* name, const ResultTable& table,
                   std::string OutputColumn::*field) {
  size_t dims[2] = {1, table.columns.size()};
  auto cells = checked(
      Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0), name);
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    // The cell array owns its elements from here on.
    Mat_VarSetCell(cells.get(), static_cast<int>(j),
                   charRow(table.columns[j].*field).release());
  }
  return cells;
}

std::vector<double> outputsColumnMajor(const ResultTable& table) {
  const std::size_t n = table.time.size();
  std::vector<double> data(n * table.columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      data[j * n + i] = table.rows[i][j];
    }
  }
  return data;
}

// The numbers, the bulk of a file, are compressed; the cell arrays of
// strings are not, since Octave 7 rejects the compressed cells that matio
// writes ("invalid element type").
void write(mat_t* file, const MatVar& variable) {
  const auto compression = variable->class_type == MAT_C_CELL
                               ? MAT_COMPRESSION_NONE
                               : MAT_COMPRESSION_ZLIB;
  if (Mat_VarWrite(file, variable.get(), compression) != 0) {
    throw OutputError(std::string("cannot write the variable ") +
                      variable->name);
  }
}

bool sameDoubles(const matvar_t* variable, std::size_t rows,
                 std::size_t columns, const double* expected) {
  const std::size_t count = rows * columns;
  return variable && variable->class_type == MAT_C_DOUBLE &&
         variable->rank == 2 && variable->dims[0] == rows &&
         variable->dims[1] == columns &&
         (count == 0 ||
          std::memcmp(variable->data, expected, count * sizeof(double)) == 0);
}

bool sameStrings(matvar_t* cells, const ResultTable& table,
                 std::string OutputColumn::*field) {
  const std::size_t count = table.columns.size();
  if (!cells || cells->class_type != MAT_C_CELL || cells->dims[0] != 1 ||
      cells->dims[1] != count) {
    return false;
  }
  for (std::size_t j = 0; j < count; ++j) {
    const auto* text = Mat_VarGetCell(cells, static_cast<int>(j));
    const auto& expected = table.columns[j].*field;
    if (!text || text->nbytes != expected.size() ||
        (!expected.empty() &&
         std::memcmp(text->data, expected.data(), expected.size()) != 0)) {
      return false;
    }
  }
  return true;
}

// matio does not report a failed write (a full disk, a file size limit):
// the file it leaves is only known good once it reads back as written.
void verify(const std::string& path, const ResultTable& table,
            const std::vector<double>& outputs) {
  MatFile file(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
  const auto read = [&](const char* name) {
    return MatVar(file ? Mat_VarRead(file.get(), name) : nullptr);
  };
  const std::size_t n = table.time.size();
  const bool intact =
      sameDoubles(read("time").get(), n, 1, table.time.data()) &&
      sameDoubles(read("outputs").get(), n, table.columns.size(),
                  outputs.data()) &&
      sameStrings(read("names").get(), table, &OutputColumn::name) &&
      sameStrings(read("units").get(), table, &OutputColumn::unit);
  if (!intact) {
    throw OutputError("the MAT file does not read back as written "
                      "(is the disk full?)");
  }
}

}  // namespace

void writeMatFile(const std::string& path, const ResultTable& table) {
  MatFile file(Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5));
  if (!file) throw OutputError("cannot create a MAT file");
  const auto outputs = outputsColumnMajor(table);
  write(file.get(), doubleMatrix("time", table.time.size(), 1,
                                 table.time.data()));
  write(file.get(), doubleMatrix("outputs", table.time.size(),
                                 table.columns.size(), outputs.data()));
  write(file.get(), stringCells("names", table, &OutputColumn::name));
  write(file.get(), stringCells("units", table, &OutputColumn::unit));
  if (Mat_Close(file.release()) != 0) {
    throw OutputError("cannot finish the MAT file");
  }
  verify(path, table, outputs);
}

}  // namespace rigsim
