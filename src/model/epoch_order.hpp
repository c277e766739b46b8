// The elements of a call whose epochs come in no order, grouped by epoch.
// A point's epoch (month, time, flux) costs its preparation when it is not
// among the few an evaluator keeps, and points of one epoch share vector
// lanes; points that change epoch at every step get neither. Grouped, each
// epoch is prepared once per piece of work and its points fill the lanes.
// Each element's value depends on its inputs alone, so the order of
// evaluation changes no bit of any result.
#pragma once
#include <cstddef>
#include <vector>

#include "model/strided.hpp"

namespace densora::model {

// Element indices (C order) of a call of nin inputs of shape s, the last
// three the epoch's (month, ut and flux, float64), stably sorted by the
// bits of (month, ut, flux) within each window of `window` elements. Empty
// when the epochs do not change more often than every `run` elements on
// average along the C order, as judged on a sample of short stretches
// spread over the call (broadcast epochs never change): the plain order is
// as good then. The choice changes no result, only the time taken.
std::vector<std::size_t> epoch_order(const ArrayShape& s, const Strided* in, int nin,
                                     std::size_t run = 16,
                                     std::size_t window = std::size_t{1} << 13);

// off[i] = the byte offset of element k (C order) in input i, i < nin.
inline void element_offsets(const ArrayShape& s, const Strided* in, int nin,
                            std::size_t k, std::ptrdiff_t* off) {
  const int nd = static_cast<int>(s.dims.size());
  if (nd == 1) {  // no division: the common case once dimensions are merged
    for (int i = 0; i < nin; ++i)
      off[i] = static_cast<std::ptrdiff_t>(k) * in[i].strides[0];
    return;
  }
  for (int i = 0; i < nin; ++i) off[i] = 0;
  for (int d = nd - 1; d >= 0; --d) {
    const std::size_t n = static_cast<std::size_t>(s.dims[static_cast<std::size_t>(d)]);
    const auto idx = static_cast<std::ptrdiff_t>(k % n);
    k /= n;
    for (int i = 0; i < nin; ++i) off[i] += idx * in[i].strides[static_cast<std::size_t>(d)];
  }
}

// Calls f(k, off) for the elements order[begin .. end), off[i] the byte
// offset of element k in input i (i < nin) and off[nin] = k, as the
// iteration of an Order (strided.hpp) hands them out.
template <class F>
void for_ordered(const std::vector<std::size_t>& order, const ArrayShape& s,
                 const Strided* in, int nin, std::size_t begin, std::size_t end,
                 F&& f) {
  std::ptrdiff_t off[max_inputs + 1];
  for (std::size_t j = begin; j < end; ++j) {
    const std::size_t k = order[j];
    element_offsets(s, in, nin, k, off);
    off[nin] = static_cast<std::ptrdiff_t>(k);
    f(k, static_cast<const std::ptrdiff_t*>(off));
  }
}

}  // namespace densora::model
