// The grouping of a call's elements by epoch: a permutation, stable within
// each epoch, epochs in the order of their bits within each window, and no
// grouping where the epochs already come in runs.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "check.hpp"
#include "model/epoch_order.hpp"

using namespace densora::model;

namespace {

// One-dimensional inputs: a placeholder position, then month, ut, flux.
struct Call {
  std::vector<double> lat, ut, flux, month;
  ArrayShape shape;
  Strided in[4];
  explicit Call(std::size_t n) : lat(n), ut(n), flux(n, 120.0), month(n, 4) {
    shape.dims = {static_cast<std::ptrdiff_t>(n)};
  }
  void bind() {
    const char* data[4] = {reinterpret_cast<const char*>(lat.data()),
                           reinterpret_cast<const char*>(month.data()),
                           reinterpret_cast<const char*>(ut.data()),
                           reinterpret_cast<const char*>(flux.data())};
    const std::ptrdiff_t step[4] = {8, 8, 8, 8};
    for (int i = 0; i < 4; ++i) in[i] = Strided{data[i], {step[i]}};
  }
};

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// A permutation whose epochs (ut here) ascend by bits within each window,
// and whose indices ascend within an epoch of a window.
void check_grouped(const Call& c, const std::vector<std::size_t>& order, std::size_t window) {
  const std::size_t n = c.ut.size();
  CHECK_EQ(order.size(), n);
  std::vector<char> seen(n, 0);
  for (std::size_t j = 0; j < order.size(); ++j) {
    const std::size_t k = order[j];
    CHECK(k < n && !seen[k] && k / window == j / window);
    if (k < n) seen[k] = 1;
    if (j % window == 0 || k >= n) continue;
    const std::size_t p = order[j - 1];
    const bool ascending = bits(c.ut[p]) < bits(c.ut[k]) ||
                           (bits(c.ut[p]) == bits(c.ut[k]) && p < k);
    CHECK(ascending);
  }
}

}  // namespace

TEST_CASE(shuffled_epochs_are_grouped_window_by_window) {
  std::mt19937_64 rng(3);
  for (std::size_t distinct : {std::size_t{24}, std::size_t{5000}}) {
    const check::Scope row(check::describe(distinct));
    Call c(10000);
    for (auto& u : c.ut) u = static_cast<double>(rng() % distinct) * 0.01;
    c.bind();
    for (std::size_t window : {std::size_t{1} << 16, std::size_t{1000}, std::size_t{3000}})
      check_grouped(c, epoch_order(c.shape, c.in, 4, 16, window), window);
  }
}

TEST_CASE(epochs_in_runs_or_broadcast_are_not_grouped) {
  Call c(10000);
  for (std::size_t k = 0; k < c.ut.size(); ++k) c.ut[k] = static_cast<double>(k / 20);
  c.bind();
  CHECK(epoch_order(c.shape, c.in, 4).empty());  // runs of 20
  for (auto& s : c.in[2].strides) s = 0;           // one ut for all
  CHECK(epoch_order(c.shape, c.in, 4).empty());
  Call tiny(20);
  for (std::size_t k = 0; k < tiny.ut.size(); ++k) tiny.ut[k] = static_cast<double>(k % 2);
  tiny.bind();
  CHECK(epoch_order(tiny.shape, tiny.in, 4).empty());  // too few to pay
}

TEST_CASE(a_large_call_is_judged_on_a_sample_of_its_stretches) {
  // Far more elements than the sample: runs of 8 change more often than
  // every 16 elements and are grouped; runs of 32 are not.
  for (std::size_t length : {std::size_t{8}, std::size_t{32}}) {
    const check::Scope row(check::describe(length));
    Call c(200003);
    for (std::size_t k = 0; k < c.ut.size(); ++k) c.ut[k] = static_cast<double>((k / length) % 24);
    c.bind();
    const auto order = epoch_order(c.shape, c.in, 4);
    if (length == 8) {
      check_grouped(c, order, std::size_t{1} << 13);
    } else {
      CHECK(order.empty());
    }
  }
}
