// Iteration over the elements of N-d arrays of one common shape, each with
// its own byte strides (0 for a broadcast dimension), in C order: element k
// of the iteration is element k of a C-contiguous result.
#pragma once
#include <cstddef>
#include <vector>

namespace densora::model {

constexpr int max_inputs = 12;

// The broadcast shape of a call's arrays.
struct ArrayShape {
  std::vector<std::ptrdiff_t> dims;
  std::size_t size() const {
    std::size_t n = 1;
    for (auto d : dims) n *= static_cast<std::size_t>(d);
    return n;
  }
};

// One input: its first element and byte strides (one per dimension).
struct Strided {
  const char* data = nullptr;
  std::vector<std::ptrdiff_t> strides;
};

// Calls row(k, off, step, len) for each run of elements along the last
// dimension within [begin, end): elements k .. k + len - 1, input i's r-th
// at in[i].data + off[i] + r * step[i]. Offsets, not pointers, run past the
// ends between rows.
constexpr int max_dims = 64;
template <class F>
void for_rows(const ArrayShape& shape, const Strided* in, int nin,
              std::size_t begin, std::size_t end, F&& row) {
  if (begin >= end) return;
  const int nd = static_cast<int>(shape.dims.size());
  std::ptrdiff_t p[max_inputs] = {};
  std::ptrdiff_t step[max_inputs] = {};
  if (nd == 0) {
    row(begin, static_cast<const std::ptrdiff_t*>(p),
        static_cast<const std::ptrdiff_t*>(step), std::ptrdiff_t{1});
    return;
  }
  std::ptrdiff_t idx[max_dims];
  // Multi-index of `begin`, last dimension fastest.
  std::size_t rest = begin;
  for (int d = nd - 1; d >= 0; --d) {
    const std::size_t n = static_cast<std::size_t>(shape.dims[d]);
    idx[d] = static_cast<std::ptrdiff_t>(rest % n);
    rest /= n;
  }
  for (int i = 0; i < nin; ++i) {
    std::ptrdiff_t q = 0;
    for (int d = 0; d < nd; ++d) q += idx[d] * in[i].strides[d];
    p[i] = q;
  }
  const int last = nd - 1;
  const std::ptrdiff_t nlast = shape.dims[last];
  for (int i = 0; i < nin; ++i) step[i] = in[i].strides[last];
  std::size_t k = begin;
  for (;;) {
    std::ptrdiff_t run = nlast - idx[last];
    if (static_cast<std::size_t>(run) > end - k)
      run = static_cast<std::ptrdiff_t>(end - k);
    row(k, static_cast<const std::ptrdiff_t*>(p),
        static_cast<const std::ptrdiff_t*>(step), run);
    k += static_cast<std::size_t>(run);
    if (k >= end) return;
    // Back to the row's start, then carry into the outer dimensions.
    for (int i = 0; i < nin; ++i) p[i] -= step[i] * idx[last];
    idx[last] = 0;
    int d = last - 1;
    for (; d >= 0; --d) {
      ++idx[d];
      for (int i = 0; i < nin; ++i) p[i] += in[i].strides[d];
      if (idx[d] < shape.dims[d]) break;
      for (int i = 0; i < nin; ++i) p[i] -= in[i].strides[d] * shape.dims[d];
      idx[d] = 0;
    }
  }
}

// Calls f(k, off) for k in [begin, end), in[i].data + off[i] being input
// i's element k.
template <class F>
void for_elements(const ArrayShape& shape, const Strided* in, int nin,
                  std::size_t begin, std::size_t end, F&& f) {
  for_rows(shape, in, nin, begin, end,
           [&](std::size_t k, const std::ptrdiff_t* p, const std::ptrdiff_t* step,
               std::ptrdiff_t len) {
             std::ptrdiff_t q[max_inputs];
             for (int i = 0; i < nin; ++i) q[i] = p[i];
             for (std::ptrdiff_t r = 0; r < len; ++r, ++k) {
               f(k, static_cast<const std::ptrdiff_t*>(q));
               for (int i = 0; i < nin; ++i) q[i] += step[i];
             }
           });
}

// An order of iteration: the shape with its dimensions permuted, the inputs'
// strides with them, and one operand more whose offsets are each element's
// index in the C-ordered result. Dimensions along which only input `varying`
// changes (every other input has stride 0 there) go innermost, so that runs
// of elements share all inputs but that one; the others keep their order.
// varying < 0 keeps the C order.
struct Order {
  ArrayShape shape;
  std::vector<Strided> ops;
};

// Merges neighbouring dimensions that every operand steps through as one
// (the outer stride the inner one times its length), so that rows run as
// long as the layout allows: contiguous inputs make one row.
inline void coalesce(Order& o) {
  std::vector<std::ptrdiff_t>& dims = o.shape.dims;
  for (std::size_t d = dims.size(); d-- > 1;) {
    bool joins = true;
    for (const Strided& op : o.ops)
      joins &= op.strides[d - 1] == op.strides[d] * dims[d];
    if (!joins) continue;
    dims[d - 1] *= dims[d];
    dims.erase(dims.begin() + static_cast<std::ptrdiff_t>(d));
    for (Strided& op : o.ops) {
      op.strides[d - 1] = op.strides[d];
      op.strides.erase(op.strides.begin() + static_cast<std::ptrdiff_t>(d));
    }
  }
}

inline Order inner_runs(const ArrayShape& s, const Strided* in, int nin,
                        int varying) {
  const int nd = static_cast<int>(s.dims.size());
  std::vector<std::ptrdiff_t> index(static_cast<std::size_t>(nd));
  std::ptrdiff_t step = 1;
  for (int d = nd - 1; d >= 0; --d) {
    index[static_cast<std::size_t>(d)] = step;
    step *= s.dims[static_cast<std::size_t>(d)];
  }
  auto shared = [&](int d) {
    if (varying < 0 || s.dims[static_cast<std::size_t>(d)] < 2) return false;
    for (int i = 0; i < nin; ++i)
      if (i != varying && in[i].strides[static_cast<std::size_t>(d)] != 0)
        return false;
    return true;
  };
  std::vector<int> perm;
  for (int d = 0; d < nd; ++d)
    if (!shared(d)) perm.push_back(d);
  for (int d = 0; d < nd; ++d)
    if (shared(d)) perm.push_back(d);
  Order o;
  o.ops.resize(static_cast<std::size_t>(nin) + 1);
  for (int i = 0; i < nin; ++i) o.ops[static_cast<std::size_t>(i)].data = in[i].data;
  for (int d : perm) {
    const std::size_t u = static_cast<std::size_t>(d);
    o.shape.dims.push_back(s.dims[u]);
    for (int i = 0; i < nin; ++i)
      o.ops[static_cast<std::size_t>(i)].strides.push_back(in[i].strides[u]);
    o.ops.back().strides.push_back(index[u]);
  }
  coalesce(o);
  return o;
}

}  // namespace densora::model
