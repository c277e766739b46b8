// The array engine: the model over every element of N-d inputs of one
// broadcast shape (zero strides for broadcast dimensions), split over
// threads. Results are written to C-contiguous outputs and do not depend on
// the thread count or the split. A caller that installs an interrupt poll
// (core/interrupt.hpp) can stop the work: Interrupted is thrown then, with
// the outputs partly written.
//
// The methods are found by name in one table (find_method); their argument
// names, units and documentation are declared once on the Python side, which
// tells the engine what kind of value each input is. The engine owns the
// rules for those kinds (latitude, month, flux) and checks every input
// before any work.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "model/dataset.hpp"
#include "model/strided.hpp"

namespace densora::model {

struct Run {
  int threads = 1;  // 1 .. max_thread_count
  bool fast = false;  // the fast mode, where available (core/fast.hpp)
};

struct Counts {
  std::uint64_t capped = 0;    // points (rays) whose flux was capped to 193
  std::uint64_t rejected = 0;  // rays refused by the ray checks (NaN)
  std::uint64_t outside = 0;   // points (rays) that took the model's own
                               // peak outside the maps (PeakMaps)
};

// What an input holds, as far as the engine's rules go (one character each
// in a call's `kinds`): any real, a geographic latitude (degrees; within
// 1e-9 of +-90 taken as the pole, beyond refused), a month (a whole number
// 1..12), a solar flux (flux units; below 63 refused, above 193 capped).
// NaN passes every rule but the month's and gives NaN.
enum class Kind : char { real = 'x', latitude = 'L', month = 'M', flux = 'F' };

// Why a ray gave NaN, per element (a call's `refusals`).
enum class Refusal : std::uint8_t { none = 0, below_ground = 1 };

// A bad input, with what the caller needs to name it: the input's position
// (-1 for a failure that belongs to no single input), the element's flat
// index in C order of the broadcast shape, its value, and the reason ("is
// outside -90..90 degrees"). The message joins them for callers that do not
// format it themselves.
class ArgumentError : public Error {
 public:
  ArgumentError(int argument, std::uint64_t index, double value,
                const std::string& reason);
  int argument() const noexcept { return argument_; }
  std::uint64_t index() const noexcept { return index_; }
  double value() const noexcept { return value_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  int argument_;
  std::uint64_t index_;
  double value_;
  std::string reason_;
};

// One call: inputs of one shape, in the order of the method's table entry,
// float64; the options in theirs; one C-contiguous output per result.
struct Call {
  std::shared_ptr<const DataSet> data;
  Shape shape;
  std::vector<Strided> in;
  std::vector<double> options;
  std::vector<double*> out;
  std::uint8_t* refusals = nullptr;  // per element, for ray methods (or null)
  Run run;
};

using Kernel = void (*)(const Call& call, Counts& counts);

struct Method {
  const char* name;
  int inputs, options, outputs;
  bool rays;  // elements are rays: `refusals` and the rejected count apply
  Kernel kernel;
};

// The method of that name, or nullptr.
const Method* find_method(std::string_view name);
// Every method, for the binding's listing.
const std::vector<Method>& methods();

// Checks the inputs by their kinds: ArgumentError for the first bad element
// of the first bad input (and for a call that does not fit the method).
void check(const Method& m, const Call& call, std::string_view kinds);
// The method's kernel on inputs that passed check().
Counts run(const Method& m, const Call& call);
// check(), then run().
Counts evaluate(const Method& m, const Call& call, std::string_view kinds);

// The names of the peaks method's outputs, in order.
constexpr int peak_count = 10;
extern const char* const peak_names[peak_count];

}  // namespace densora::model
