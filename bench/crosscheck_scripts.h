// Cross-check scripts from a run: for each gauge on the panel, what it saw, in the script
// language of tools/winhost/trace.h, so that the Windows test host can replay the gauge alone
// under the system's own loader and the trace be compared with the native and emulated back
// ends' (tests/crosscheck).
//
// A gauge's script holds, before each update, a `set` for every host variable whose value
// changed since the gauge's last update (all variables: the host gives every gauge the same
// table), and a `click` at gauge pixels for each click taken by one of its mouse areas, where
// it happened among the variable changes. Runs of updates with nothing between them become
// one `update N`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/panel.h"
#include "bench/run.h"

namespace bench {

class CrossCheckScripts {
 public:
  CrossCheckScripts() = default;
  ~CrossCheckScripts();
  CrossCheckScripts(const CrossCheckScripts&) = delete;
  CrossCheckScripts& operator=(const CrossCheckScripts&) = delete;

  // Opens `folder` for NAME.script of every gauge of `panel` that loaded, NAME being its
  // module file's name without extension; where two builds of one gauge share that name
  // (NAME.so, NAME.gau), each script is named by its whole file name (NAME.gau.script).
  bool Open(const std::filesystem::path& folder, const Panel& panel, const std::string& scenario,
            std::string* error);
  // A click the host gave to `gauge` (at panel pixels), with the variables as they were.
  void Click(const GaugeInstance& gauge, int panel_x, int panel_y,
             const std::map<uint32_t, double>& variables);
  // Every gauge is about to be updated with these variables.
  void Update(const std::map<uint32_t, double>& variables);
  // Completes the files; false with `error` when one could not be written.
  bool Finish(std::vector<std::string>* written, std::string* error);

 private:
  struct Script {
    const GaugeInstance* gauge;
    std::FILE* file;
    std::map<uint32_t, double> seen;  // the values the script has set
    int pending_updates = 0;
  };
  void SetChanged(Script& script, const std::map<uint32_t, double>& variables);
  static void FlushUpdates(Script& script);

  OutputFolder output_;
  std::vector<Script> scripts_;
  bool write_failed_ = false;
};

// A cross-check script made from what a gauge says of itself: every variable it reads set to
// 0 and through its typical range (the table's, in raw values; 0 to 100 for a variable the
// table does not know), an update after each; then a click in the middle of each of its
// mouse areas, an update after each. A gauge's hand-written script adds to it.
std::string DescribedScript(const std::string& name, const core::GaugeDescription& description);

}  // namespace bench
