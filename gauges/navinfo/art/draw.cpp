// Draws the navigation display's strip, black under the readouts: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"

namespace {

using namespace assets::drawing;


std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/strip.bmp", AllBlack(405, 82)});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw); }
