// Constants of the model, each written once with the model's own literals
// (never recomputed: the results depend on the exact values).
#pragma once

namespace densora {

// Degrees to radians and back.
constexpr double dr = 0.0174532925199433;
constexpr double rd = 57.29577951308232;
constexpr double pi = 3.141592653589793;
// Radians per hour of local time (15 degrees).
constexpr double pi12 = 0.261799387788149;

// Radius of the spherical Earth of the ray geometry (km).
constexpr double re = 6371.2;

// The ellipsoid of Earth-centred coordinates (m): WGS 84 semi-major axis; the
// semi-minor axis from the flattening 1/298.257223563 rounded to single
// precision; the squared eccentricities (a^2 - b^2) / a^2 and / b^2.
constexpr double ellipsoid_a = 6378137.0;
constexpr double ellipsoid_b = 6356752.314475018;
constexpr double ellipsoid_ea = 0.00669437991831237;
constexpr double ellipsoid_eb = 0.006739496669476044;

}  // namespace densora
