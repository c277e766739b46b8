// Fixed-width fields of the slant report file: integer fields for heights
// and F12.2 fields for contents, filled with asterisks when the number does
// not fit.
#pragma once
#include <string>

namespace densora::slant {

// Height rounded to the nearest integer (halves away from zero), right
// aligned in `width` characters; asterisks when too wide or not finite.
std::string height_field(double h, int width);

// A content (already in 10^15 m^-2) with 2 decimals, right aligned in 12
// characters; asterisks when too wide; NaN and infinities spelled out.
std::string content_field(double v);

}  // namespace densora::slant
