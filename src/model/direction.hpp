// The end point of a ray given by a direction: the receiver's position and
// the azimuth and elevation of the line of sight.
#pragma once

namespace densora::model {

// Latitude and longitude (degrees) where the straight line from (lat, lon,
// h km) towards `azimuth` (degrees from north through east) and `elevation`
// (degrees above the horizontal) first reaches the height `top` (km), on the
// sphere of the ray computations. NaN when it never does.
void point_towards(double lat, double lon, double h, double azimuth,
                   double elevation, double top, double& lat2, double& lon2);

}  // namespace densora::model
