// Draws the black square under the callout text: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"

namespace {

using namespace assets::drawing;


std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/square.bmp", AllBlack(20, 20)});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw); }
