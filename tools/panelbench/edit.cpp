// panelbench edit FILE.cfg --script S: the layout edits of a window, run headless.
//
//   zoom 1.5                 the window's zoom the following window pixels are at
//   select gauge03           a gauge by gaugeNN, by NAME or by FILE!NAME
//   drag 100 40 130 52       window pixels: the gauge under the first point (or the selected
//                            one) moves by the drag
//   size 120 90              the selected gauge's width and height, panel pixels
//   nudge -1 0               the selected gauge moves by panel pixels
//   reset                    the selected gauge back to its nominal width
//   add FILE!NAME 10 20      a new gauge of the window, selected
//   delete                   the selected gauge
//   undo / redo
//   save
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "bench/panel_edit.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

struct EditFlags {
  std::string file;
  std::string script;
  std::string window;
  std::string modules;
  bool force = false;
};

// Runs the script one line at a time against one window of the open configuration. Between lines
// it keeps only the zoom and the number of the selected gauge. It keeps a number and not a
// pointer, because edits, undo and redo can change the list of gauges, and each command looks its
// gauge up afresh. It holds references to the edit and the flags, so both must outlive it.
class EditScript {
 public:
  EditScript(bench::PanelEdit& edit, int window, const EditFlags& flags)
      : edit_(edit), window_(window), flags_(flags) {}

  // Runs the script; the exit status.
  int Run(const std::string& text) {
    int line_number = 0;
    for (std::string_view line : bench::Lines(text)) {
      ++line_number;
      std::string error;
      const auto words = bench::SplitWords(line, 0, &error);
      if (!error.empty()) return Fail(line_number, error);
      // Lines without words do nothing but are still counted, so messages give the line number as
      // it is in the script.
      if (words.empty()) continue;
      const int status = Step(words, &error);
      // The error text, not the status, decides whether the script stops, so a failing step must
      // set it. The first failure ends the run, and a save further down is not reached.
      if (!error.empty()) {
        std::cerr << flags_.script << ":" << line_number << ": " << error << "\n";
        return status;
      }
    }
    return 0;
  }

 private:
  int Fail(int line, const std::string& message) {
    std::cerr << flags_.script << ":" << line << ": " << message << "\n";
    return kUnreadable;
  }

  // One script line; sets `error` and returns the exit status when it fails.
  int Step(const std::vector<bench::Word>& words, std::string* error) {
    const std::string command = bench::LowerCase(words[0].text);
    std::vector<double> numbers;
    // Checks the count, then each argument, and appends the values to `numbers`. The limit of 1e6
    // keeps the later casts to int in range: even at zoom 0.1 a drag comes to at most 20 million
    // panel pixels.
    const auto arguments = [&](size_t count, bool whole) {
      if (words.size() != count + 1) {
        *error = command + " takes " + std::to_string(count) + " number" + (count == 1 ? "" : "s");
        return false;
      }
      for (size_t i = 1; i < words.size(); ++i) {
        const auto number = bench::ParseNumber(words[i].text);
        if (!number || (whole && *number != std::floor(*number)) || std::fabs(*number) > 1e6) {
          *error = "'" + bench::Shown(words[i].text) + "' is not a" +
                   (whole ? " whole number" : " number") + " for " + command;
          return false;
        }
        numbers.push_back(*number);
      }
      return true;
    };
    // Gives null and sets the error both when nothing is selected and when the selected number no
    // longer has a gauge, as can happen after an undo.
    const auto selected = [&]() -> const bench::ConfigGauge* {
      const bench::ConfigGauge* gauge = selected_ ? edit_.Gauge(window_, *selected_) : nullptr;
      if (!gauge) *error = command + " needs a gauge: select one first";
      return gauge;
    };
    // The common end of the editing commands: on success it prints the gauge's new line, on
    // failure it returns the status and leaves the error text to the edit call that failed.
    const auto show = [&](bool done) {
      if (done && selected_) std::cout << edit_.GaugeLine(window_, *selected_) << "\n";
      return done ? 0 : kUnreadable;
    };
    if (command == "zoom") {
      if (!arguments(1, false)) return kUnreadable;
      // The lower limit also keeps the zoom away from zero, as drag divides by it.
      if (!(numbers[0] >= 0.1 && numbers[0] <= 16)) {
        *error = "zoom " + bench::Shown(words[1].text) + " is out of range: from 0.1 to 16";
        return kUnreadable;
      }
      zoom_ = numbers[0];
      return 0;
    }
    if (command == "select") {
      if (words.size() != 2) {
        *error = "select takes one gauge: gaugeNN, NAME or FILE!NAME";
        return kUnreadable;
      }
      return Select(words[1].text, error);
    }
    if (command == "drag") {
      if (!arguments(4, false)) return kUnreadable;
      // Turns window pixels into panel pixels before the hit test: at zoom 1.5 the point 100 40 is
      // tested at about 66.7 26.7.
      const bench::ConfigGauge* gauge = Under(numbers[0] / zoom_, numbers[1] / zoom_);
      // A gauge under the point becomes the selection, even if another was selected; the old
      // selection is moved only when the point hits none.
      if (gauge) selected_ = gauge->number;
      if (!gauge && !(gauge = selected())) return kUnreadable;
      // The distance is divided first and rounded once. At zoom 1.5, drag 100 40 130 52 moves the
      // gauge by 30 / 1.5 = 20 and 12 / 1.5 = 8.
      const int dx = static_cast<int>(std::lround((numbers[2] - numbers[0]) / zoom_));
      const int dy = static_cast<int>(std::lround((numbers[3] - numbers[1]) / zoom_));
      return show(edit_.Move(window_, gauge->number, gauge->x + dx, gauge->y + dy, error));
    }
    if (command == "nudge") {
      // Panel pixels, so the zoom plays no part here, and fractions are refused.
      if (!arguments(2, true)) return kUnreadable;
      const bench::ConfigGauge* gauge = selected();
      if (!gauge) return kUnreadable;
      return show(edit_.Move(window_, gauge->number, gauge->x + static_cast<int>(numbers[0]),
                             gauge->y + static_cast<int>(numbers[1]), error));
    }
    if (command == "size") {
      if (!arguments(2, true)) return kUnreadable;
      const bench::ConfigGauge* gauge = selected();
      if (!gauge) return kUnreadable;
      return show(edit_.Resize(window_, gauge->number, static_cast<int>(numbers[0]),
                               static_cast<int>(numbers[1]), error));
    }
    if (command == "reset") {
      // Asking for no arguments still matters: extra words after the command are refused and not
      // ignored.
      if (!arguments(0, true)) return kUnreadable;
      const bench::ConfigGauge* gauge = selected();
      if (!gauge) return kUnreadable;
      return show(edit_.ResetSize(window_, gauge->number, error));
    }
    if (command == "add") {
      if (words.size() != 4) {
        *error = "add takes a gauge and its corner: add FILE!NAME X Y";
        return kUnreadable;
      }
      for (size_t i = 2; i < 4; ++i) {
        // The first argument is a name, so the shared argument check does not fit; only the two
        // corner values are parsed, and negative ones are accepted down to the limit.
        const auto number = bench::ParseInteger(words[i].text, -bench::kLargestPanelSide,
                                                bench::kLargestPanelSide);
        if (!number) {
          *error = "'" + bench::Shown(words[i].text) + "' is not a whole number for add";
          return kUnreadable;
        }
        numbers.push_back(static_cast<double>(*number));
      }
      // Checked before the gauge is added, so a missing module leaves the configuration as it was.
      // The exit status is 1 here, as the script itself is well formed.
      if (!ModuleThere(words[1].text, error)) return kProblemsFound;
      const auto number = edit_.Add(window_, words[1].text, static_cast<int>(numbers[0]),
                                    static_cast<int>(numbers[1]), error);
      // Selecting the new gauge lets a following size or nudge work on it without a select line. A
      // failed add leaves the earlier selection in place.
      if (number) selected_ = *number;
      return show(number.has_value());
    }
    if (command == "delete") {
      if (!arguments(0, true)) return kUnreadable;
      const bench::ConfigGauge* gauge = selected();
      if (!gauge) return kUnreadable;
      if (!edit_.Delete(window_, gauge->number, error)) return kUnreadable;
      // Without this the old number would stay selected and could later match another gauge given
      // the same number.
      selected_.reset();
      return 0;
    }
    if (command == "undo" || command == "redo") {
      if (!arguments(0, true)) return kUnreadable;
      // The selection is left alone, so after an undo it may name a gauge that is gone; the next
      // command that needs it then reports that.
      if (!(command == "undo" ? edit_.Undo() : edit_.Redo())) {
        *error = "nothing to " + command;
        return kUnreadable;
      }
      return 0;
    }
    if (command == "save") {
      if (!arguments(0, true)) return kUnreadable;
      // A refused save ends with status 1, unlike the malformed lines above, which give 2.
      if (!edit_.Save(flags_.force, error)) return kProblemsFound;
      std::cout << "saved " << flags_.file << " (the previous file is kept as " << edit_.backup()
                << ")\n";
      return 0;
    }
    *error = "unknown command '" + bench::Shown(words[0].text) +
             "'; the commands are zoom, select, drag, size, nudge, reset, add, delete, undo, "
             "redo and save";
    return kUnreadable;
  }

  // Finds exactly one gauge by number, name or label, ignoring case, and leaves the selection
  // unchanged when it cannot.
  int Select(const std::string& wanted, std::string* error) {
    const std::string lower = bench::LowerCase(wanted);
    // Must be found by the loop below, since it is used without a test; Edit takes window_ from
    // this same configuration.
    const bench::ConfigWindow* window = nullptr;
    for (const bench::ConfigWindow& candidate : edit_.config().windows) {
      if (candidate.number == window_) window = &candidate;
    }
    std::optional<int> by_number;
    // "gauge03" is looked up as number 3. If what follows "gauge" is not a number, the whole word
    // is compared as a name; if it is one, names are not tried at all.
    if (lower.starts_with("gauge")) {
      if (const auto number = bench::ParseInteger(lower.substr(5), 0, bench::kLargestConfigNumber)) {
        by_number = static_cast<int>(*number);
      }
    }
    std::vector<int> matches;
    for (const bench::ConfigGauge& gauge : window->gauges) {
      if (by_number ? gauge.number == *by_number
                    : bench::LowerCase(gauge.name) == lower || bench::LowerCase(gauge.Label()) == lower) {
        matches.push_back(gauge.number);
      }
    }
    // None and several are both refused: the same gauge placed twice shares its name and label,
    // and only the number tells the two apart.
    if (matches.size() != 1) {
      *error = matches.empty() ? "no gauge '" + bench::Shown(wanted) + "' in " + window->Label()
                               : "'" + bench::Shown(wanted) + "' names " +
                                     std::to_string(matches.size()) +
                                     " gauges; select one by its gaugeNN";
      return kUnreadable;
    }
    selected_ = matches.front();
    return 0;
  }

  // The topmost gauge whose written box holds panel point (x, y); a gauge without a written
  // size is reached by select.
  const bench::ConfigGauge* Under(double x, double y) const {
    // Keeps overwriting the result, so of several boxes over the point the last in the list wins.
    const bench::ConfigGauge* under = nullptr;
    for (const bench::ConfigWindow& window : edit_.config().windows) {
      if (window.number != window_) continue;
      for (const bench::ConfigGauge& gauge : window.gauges) {
        // The right and bottom edges are outside: a box at x 10 with width 20 holds 10 up to but
        // not including 30, so neighbours that touch never both match.
        if (gauge.width > 0 && gauge.height > 0 && x >= gauge.x && y >= gauge.y &&
            x < gauge.x + gauge.width && y < gauge.y + gauge.height) {
          under = &gauge;
        }
      }
    }
    return under;
  }

  // With --modules, the module a new gauge names is in that folder.
  bool ModuleThere(const std::string& label, std::string* error) const {
    // Without --modules there is no folder to look in, so the name is accepted as written.
    if (flags_.modules.empty()) return true;
    const size_t bang = label.find('!');
    std::string module = bang == std::string::npos ? label : label.substr(0, bang);
    // The part before "!" may carry a folder written with backslashes; as forward slashes it also
    // works as a path where a backslash is an ordinary character.
    std::replace(module.begin(), module.end(), '\\', '/');
    const std::filesystem::path folder(flags_.modules);
    std::error_code code;
    // Both cases of .gau are tried because file names may be case-sensitive; one regular file
    // among the four is enough.
    for (const std::string& name : {module + ".gau", module + ".GAU", module + ".so", module + ".dll"}) {
      if (std::filesystem::is_regular_file(folder / name, code)) return true;
    }
    *error = "no module " + bench::Shown(module) + ".gau in " + flags_.modules;
    return false;
  }

  bench::PanelEdit& edit_;
  int window_;
  const EditFlags& flags_;
  // Applies to the drags that follow a zoom line, not to those before it.
  double zoom_ = 1;
  std::optional<int> selected_;
};

// Opens the configuration, reads the script and settles the window before the first edit runs, so
// a bad file or window stops everything with status 2 and no script line carried out.
int Edit(const EditFlags& flags) {
  bench::SourceError error;
  auto edit = bench::PanelEdit::Open(flags.file, &error);
  if (!edit) {
    std::cerr << error.Text() << "\n";
    return kUnreadable;
  }
  const auto script = bench::ReadTextFile(flags.script, &error);
  if (!script) {
    std::cerr << error.Text() << "\n";
    return kUnreadable;
  }
  if (edit->config().windows.empty()) {
    std::cerr << flags.file << ": no [WindowNN] section to edit\n";
    return kUnreadable;
  }
  // The first window in the file's order, whatever its number, unless --window names another.
  int window = edit->config().windows.front().number;
  if (!flags.window.empty()) {
    const bench::WindowChoice choice = edit->config().Choose(flags.window);
    if (!choice.window) {
      std::cerr << flags.file << ": " << choice.error << "\n";
      return kUnreadable;
    }
    // A warning is printed but does not stop the edit; only a choice without a window does.
    if (!choice.warning.empty()) std::cerr << flags.file << ": " << choice.warning << "\n";
    window = choice.window->number;
  }
  return EditScript(*edit, window, flags).Run(*script);
}

}  // namespace

Command AddEdit(CLI::App& app) {
  auto flags = std::make_shared<EditFlags>();
  CLI::App* edit = app.add_subcommand(
      "edit", "move, size, add and delete gauges of a panel configuration by a script, and save "
              "it back with every other line as it was");
  edit->add_option("file", flags->file, "the panel configuration (.cfg)")->required()->check(NotEmpty());
  // Both the file and the script are required and may not be empty text; whether they can be read
  // is found out when the command runs.
  edit->add_option("--script", flags->script, "the edits, one a line")->required()->check(NotEmpty());
  edit->add_option("--window", flags->window, "the window edited, by number or ident (the first)");
  edit->add_option("--modules", flags->modules, "folder a new gauge's module must be in");
  edit->add_flag("--force", flags->force, "save over a file changed on disk since it was read");
  return {edit, [flags] { return Edit(*flags); }};
}

}  // namespace panelbench
