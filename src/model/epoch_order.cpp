#include "model/epoch_order.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace densora::model {

namespace {

struct Key {
  std::uint64_t month, ut, flux;
  bool operator==(const Key& o) const {
    return month == o.month && ut == o.ut && flux == o.flux;
  }
  bool operator<(const Key& o) const {
    return std::tie(month, ut, flux) < std::tie(o.month, o.ut, o.flux);
  }
};

Key key_at(const Strided* e, const std::ptrdiff_t* off) {
  Key k;
  std::memcpy(&k.month, e[0].data + off[0], sizeof k.month);
  std::memcpy(&k.ut, e[1].data + off[1], sizeof k.ut);
  std::memcpy(&k.flux, e[2].data + off[2], sizeof k.flux);
  return k;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The distinct keys in order of first appearance, with an open-addressed
// table from key to its number.
class Distinct {
 public:
  Distinct() : slot_(64, -1) {}
  std::uint32_t id(const Key& k) {
    if (keys_.size() * 2 >= slot_.size()) grow();
    std::size_t i = hash(k) & (slot_.size() - 1);
    for (;; i = (i + 1) & (slot_.size() - 1)) {
      const std::int64_t s = slot_[i];
      if (s < 0) break;
      if (keys_[static_cast<std::size_t>(s)] == k) return static_cast<std::uint32_t>(s);
    }
    slot_[i] = static_cast<std::int64_t>(keys_.size());
    keys_.push_back(k);
    return static_cast<std::uint32_t>(keys_.size() - 1);
  }
  const std::vector<Key>& keys() const { return keys_; }

 private:
  static std::size_t hash(const Key& k) {
    return static_cast<std::size_t>(
        mix(k.ut ^ mix(k.flux ^ mix(k.month))));
  }
  void grow() {
    std::vector<std::int64_t> bigger(slot_.size() * 2, -1);
    for (std::size_t s = 0; s < keys_.size(); ++s) {
      std::size_t i = hash(keys_[s]) & (bigger.size() - 1);
      while (bigger[i] >= 0) i = (i + 1) & (bigger.size() - 1);
      bigger[i] = static_cast<std::int64_t>(s);
    }
    slot_.swap(bigger);
  }
  std::vector<std::int64_t> slot_;
  std::vector<Key> keys_;
};

}  // namespace

std::vector<std::size_t> epoch_order(const ArrayShape& s, const Strided* in, int nin,
                                     std::size_t run, std::size_t window) {
  const std::size_t n = s.size();
  const Strided* e = in + (nin - 3);
  bool broadcast = true;
  for (int i = 0; i < 3; ++i)
    for (auto st : e[i].strides) broadcast &= st == 0;
  if (broadcast || n < 2 * run) return {};

  // How often the epoch changes along the C order, counted within
  // stretches of `span` elements at `stretches` places spread evenly, or
  // along the whole of a smaller call.
  constexpr std::size_t stretches = 64, span = 64;
  const bool whole = n <= stretches * span;
  std::size_t pairs = 0, changes = 0;
  for (std::size_t w = 0; w < (whole ? 1 : stretches); ++w) {
    const std::size_t first = whole ? 0 : w * (n / stretches);
    const std::size_t last = whole ? n : first + span;
    std::ptrdiff_t off[3];
    Key prev{};
    for (std::size_t k = first; k < last; ++k) {
      element_offsets(s, e, 3, k, off);
      const Key key = key_at(e, off);
      if (k > first) {
        ++pairs;
        changes += !(key == prev);
      }
      prev = key;
    }
  }
  if (changes * run <= pairs) return {};

  // Each element's epoch number, then the numbers ranked by the keys' bits.
  std::vector<std::uint32_t> id(n);
  Distinct distinct;
  for_elements(s, e, 3, 0, n, [&](std::size_t k, const std::ptrdiff_t* off) {
    id[k] = distinct.id(key_at(e, off));
  });
  const std::vector<Key>& keys = distinct.keys();
  std::vector<std::uint32_t> by_key(keys.size());
  for (std::size_t i = 0; i < by_key.size(); ++i) by_key[i] = static_cast<std::uint32_t>(i);
  std::sort(by_key.begin(), by_key.end(),
            [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> rank(keys.size());
  for (std::size_t r = 0; r < by_key.size(); ++r) rank[by_key[r]] = static_cast<std::uint32_t>(r);
  for (std::size_t k = 0; k < n; ++k) id[k] = rank[id[k]];
  // The indices placed by rank a window at a time (a counting sort, or for
  // more epochs than a window holds a stable sort): the inputs of a window
  // stay in the caches while each of its epochs is evaluated, at the cost of
  // preparing each epoch once per window.
  std::vector<std::size_t> order(n);
  const std::size_t d = keys.size();
  std::vector<std::size_t> start(d + 1);
  for (std::size_t w0 = 0; w0 < n; w0 += window) {
    const std::size_t w1 = std::min(n, w0 + window);
    if (d <= window) {
      std::fill(start.begin(), start.end(), 0);
      for (std::size_t k = w0; k < w1; ++k) ++start[id[k] + 1];
      start[0] = w0;
      for (std::size_t r = 1; r <= d; ++r) start[r] += start[r - 1];
      for (std::size_t k = w0; k < w1; ++k) order[start[id[k]]++] = k;
    } else {
      for (std::size_t k = w0; k < w1; ++k) order[k] = k;
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(w0),
                       order.begin() + static_cast<std::ptrdiff_t>(w1),
                       [&](std::size_t a, std::size_t b) { return id[a] < id[b]; });
    }
  }
  return order;
}

}  // namespace densora::model
