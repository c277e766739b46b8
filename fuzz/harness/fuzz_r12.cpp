// The solar activity table pass ("R12.dat": the first item of every record
// as an integer) and the date input of the slant module in every mode, with
// the answers of the prompting modes taken from the fuzz data as lines.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/messages.hpp"
#include "fuzz_common.hpp"
#include "slant/date_input.hpp"

using namespace densora;

namespace {

class Lines final : public LineSource {
 public:
  explicit Lines(std::string text) : text_(std::move(text)) {}
  bool read_line(std::string& out) override {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    out.assign(text_, pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

class Count final : public MessageSink {
 public:
  void line(std::string_view) override {
    // A prompting mode asks again after every invalid answer; the answers
    // run out long before this.
    if (++n_ > 1000000) std::abort();
  }

 private:
  long n_ = 0;
};

}  // namespace

// dat_t_sa reads "R12.dat" from the working directory: work in the scratch
// directory (the corpus paths given to the harness must be absolute).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(fuzz::scratch_dir().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int k = in.ConsumeIntegralInRange<int>(-1, 9);
  int iyr = in.ConsumeIntegral<int>();
  int mth = in.ConsumeIntegral<int>();
  int nday = in.ConsumeIntegral<int>();
  double tt = in.ConsumeFloatingPoint<double>();
  double flx = in.ConsumeFloatingPoint<double>();
  const std::string answers = in.ConsumeRandomLengthString(4096);
  const std::string table = in.ConsumeRemainingBytesAsString();

  const std::string path = fuzz::write_file(
      "R12.dat", reinterpret_cast<const uint8_t*>(table.data()), table.size());
  // The file dat_t_sa opens by its relative name is this one.
  bool table_ok = true;
  try {
    slant::read_r12_table(path.c_str());
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::value) std::abort();
    table_ok = false;
  }

  Lines src(answers);
  Count out;
  double r12 = 0;
  try {
    slant::dat_t_sa(out, src, k, iyr, mth, nday, tt, r12, flx);
    if (!table_ok) std::abort();  // the same table must fail the same way
    if (!(mth >= 1 && mth <= 12 && tt >= 0 && tt <= 24)) std::abort();
    if (flx > 193) std::abort();
  } catch (const Error& e) {
    (void)e;
  }
  return 0;
}
