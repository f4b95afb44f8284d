// The form of a dial's scale, which each dial states once in its folder's scale.h: the face
// point the needle turns about, the point of the needle bitmap held there, the direction
// the values run, and the face point the needle's tip reaches for each value. The module
// builds its calibration table from it and the dial's art paints its marks from it, so the
// needle and the marks cannot part. Plain integers and nothing else: the module, which has
// no C runtime, and the host-side drawing programs and tests include it alike.
#pragma once

namespace dials {

struct ScalePoint {
  int x, y;   // face pixel of the needle's tip
  int value;  // the needle value that points there
};

struct ScaleCentre {
  int centre_x, centre_y;  // face pixel the needle turns about
  int pivot_x, pivot_y;    // needle-bitmap pixel held on the centre
  bool clockwise;          // whether the values grow clockwise on the face
};

}  // namespace dials
