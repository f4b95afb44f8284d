// Contact sheets: a run's frames, reduced and labelled, on a few large pictures.
#pragma once

#include <string>

#include "bench/render.h"

namespace bench {

struct FrameShot;

// Contact sheets: frames reduced and labelled with time, phase and label, in rows of three.
// A sheet holds as many rows as fit a fixed pixel budget (well inside cairo's 32767-pixel
// limit); more frames start the next sheet: contact_sheet.png, contact_sheet_2.png, ...
class ContactSheets {
 public:
  ContactSheets(int panel_width, int panel_height);
  int frames_per_sheet() const { return columns_ * rows_; }
  // Draws the frame into the current sheet; returns a full sheet to write, else invalid.
  Canvas Add(const FrameShot& frame);
  // The sheet in progress, cut to the frames on it; invalid when it has none.
  Canvas TakeLast();
  static std::string FileName(int sheet);  // 1-based

 private:
  Canvas Cut();
  double scale_;
  int cell_width_, cell_height_;
  int columns_, rows_;
  Canvas sheet_;
  int on_sheet_ = 0;
};

}  // namespace bench
