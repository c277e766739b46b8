// Earth-centred, Earth-fixed Cartesian coordinates in front of the base model.
#pragma once
#include "core/driver.hpp"

namespace densora {

// Geodetic latitude and longitude (degrees, north and east positive,
// longitude -180..180) and height above the ellipsoid (km) of the Cartesian
// point (x_ecef, y_ecef, z_ecef) in metres. One step of Bowring's formula:
// errors of the order of a millimetre near the Earth's surface.
//
// On and very near the polar axis the step degenerates (cos(latitude) is
// rounding noise); there the point is taken on the axis: latitude +-90 with
// the sign of z_ecef, height |z_ecef| - b, longitude atan2(y, x) as elsewhere.
void eceftolaloh(double& alat, double& along, double& h, double x_ecef,
                 double y_ecef, double z_ecef);

// Electron density (m^-3) at the Cartesian point: the base model's densora
// at the converted position. A point within about 43 km of the Earth's
// centre, whose converted latitude lies beyond the poles, is a ValueError.
double densora_ecef(PointModel& point_model, double x_ecef, double y_ecef,
                    double z_ecef, int mth, double flx, double ut);

}  // namespace densora
