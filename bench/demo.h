// The demo flight: the bundled scenario on the default panel, and a summary a newcomer can
// read: what each gauge was heard to say, and what it read when it said it.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench/run.h"

namespace bench {

struct DemoOptions {
  std::filesystem::path source_dir;  // holds panels/default.panel and scenarios/demo.scn
  std::filesystem::path modules;     // folder of native modules, or of 32-bit ones
  std::filesystem::path out = "out/demo";
  int frame_every = 0;  // a frame every N updates besides the scenario's; 0 for none
  bool show_missing = false;  // a gauge no module provides is an empty box, not an error
};

// What was heard, gauge by gauge, gathered clip by clip as the run goes: the clips each
// update started, their time, any heights among the playing gauge's inputs (in their
// units, as it read them) and the phase.
class DemoSummary {
 public:
  void Heard(const HeardClip& heard);
  std::string Text() const;

 private:
  struct Line {
    std::string clips;  // "CLICK + B4START"
    double time = 0;
    std::string heights;
    std::string phase;
  };
  struct Section {
    std::string gauge;
    std::vector<Line> lines;
    uint64_t count = 0;     // clips heard
    uint64_t unlisted = 0;  // lines beyond those kept
  };
  std::vector<Section> sections_;  // in the order first heard
};
// Runs the demo, writes the output folder and prints the summary. Returns the exit code.
int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace bench
