// Draws the black square under the callout text: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.hpp"

namespace {

using namespace assets::drawing;


std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/square.bmp", all_black(20, 20)});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv, Draw); }
