#include "slant/report.hpp"

#include <cmath>
#include <cstdio>

namespace densora::slant {

namespace {
std::string right(const std::string& s, int width) {
  const std::size_t w = static_cast<std::size_t>(width);
  if (s.size() > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}
}  // namespace

std::string height_field(double h, int width) {
  if (!std::isfinite(h)) return std::string(static_cast<std::size_t>(width), '*');
  double r = std::round(h);
  if (r == 0) r = 0;  // no "-0"
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return right(buf, width);
}

std::string content_field(double v) {
  if (std::isnan(v)) return right("NaN", 12);
  if (std::isinf(v)) return right(v > 0 ? "Infinity" : "-Infinity", 12);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return right(buf, 12);
}

}  // namespace densora::slant
