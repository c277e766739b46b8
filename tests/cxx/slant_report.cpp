// Fixed-width fields of the slant report.
#include <cmath>
#include <limits>

#include "check.hpp"
#include "slant/report.hpp"

using namespace densora::slant;

// Halves round away from zero, and -0.4 gives 0 without a sign. The width is checked after
// rounding: 9999.4 fits four characters, while 9999.5 becomes 10000 and fills the field with
// stars, as NaN and infinity do.
TEST_CASE(height_fields) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double h;
    int width;
    const char* text;
  };
  const Case cases[] = {
      {0.0, 4, "   0"},        {1000.0, 4, "1000"},     {1500.5, 4, "1501"},
      {2.5, 4, "   3"},        {-0.4, 4, "   0"},       {-2.5, 4, "  -3"},
      {9999.4, 4, "9999"},     {9999.5, 4, "****"},     {20000.0, 5, "20000"},
      {99999.5, 5, "*****"},   {100000.0, 5, "*****"},  {std::nan(""), 4, "****"},
      {inf, 5, "*****"},       {1e300, 5, "*****"},
  };
  for (const Case& c : cases) CHECK_EQ(height_field(c.h, c.width), std::string(c.text));
}

// The field has 12 characters and two decimals. 1e9 would need 13 and gives stars, but here NaN
// and infinity are written as right-aligned words.
TEST_CASE(content_fields) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {360.6729, "      360.67"},     {0.004, "        0.00"},
      {-12.345, "      -12.35"},      {999999999.99, "999999999.99"},
      {1e9, "************"},          {-99999999.99, "-99999999.99"},
      {-1e9, "************"},         {std::nan(""), "         NaN"},
      {inf, "    Infinity"},
  };
  for (const Case& c : cases) CHECK_EQ(content_field(c.v), std::string(c.text));
}
