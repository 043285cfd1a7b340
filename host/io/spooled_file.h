// A result file whose rows wait in a spool beside its target until the run
// ends (the MAT file, the plot, the page), so that a run of any length
// takes the same memory: the spool is made when the file opens, takes each
// row, and is dropped on a failure.  The file's finish reads it back.
#pragma once

#include <memory>
#include <string>

#include "host/io/row_spool.h"

namespace rigsim {

template <typename Base>
class SpooledFile : public Base {
 public:
  using Base::Base;

 protected:
  void open(const std::string& directory) override {
    directory_ = directory;
    spool_ = std::make_unique<RowSpool>(directory, this->columns().size());
  }
  void write(double time, const double* outputs) override {
    spool_->add(time, outputs);
  }
  void discard() override { spool_.reset(); }

  std::string directory_;  // where the scratch files go
  std::unique_ptr<RowSpool> spool_;
};

}  // namespace rigsim
