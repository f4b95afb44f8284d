// A panel configuration opened for editing: gauges moved, sized, added and deleted, and the
// file saved back as the builder wrote it.
//
// The file is held as its bytes, line by line with each line's own end (CRLF, LF or none on
// a last line), a byte-order mark kept apart. An edit rewrites only the one gauge line it
// touches, and only its numbers: the line's key, its spacing after each comma, its FILE!NAME
// form, its parameter field and its comment stay as they were. A width and height are written
// only where the line had them or the gauge was sized. Every other line is saved byte for
// byte.
//
// Saving is atomic: the text goes to a sibling file that is then renamed over the original,
// whose last bytes are kept as FILE.bak. A file whose bytes changed on disk since they were
// read is not overwritten unless forced.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/panel_config.h"
#include "bench/source_text.h"

namespace bench {

class PanelEdit {
 public:
  // Reads and parses a configuration; empty with `error` set when it cannot.
  static std::optional<PanelEdit> Open(const std::string& path, SourceError* error);

  // The text as it would be saved.
  std::string Text() const;
  // The configuration as the current text reads.
  const PanelConfig& config() const { return config_; }
  // A gauge of a window by its number, or null.
  const ConfigGauge* Gauge(int window, int gauge) const;
  // The gauge's line as it would be saved, without its line end.
  std::string GaugeLine(int window, int gauge) const;

  // Each edit returns false with `error` set, changing nothing, when the window or gauge is
  // not there or a number is out of the reader's range.
  bool Move(int window, int gauge, int x, int y, std::string* error);
  // Writes width and height into the line.
  bool Resize(int window, int gauge, int width, int height, std::string* error);
  // Drops width and height: the gauge is drawn at its nominal width again.
  bool ResetSize(int window, int gauge, std::string* error);
  // Adds `label` (FILE!NAME or NAME) as the window's next gaugeNN after its last gauge line;
  // the new gauge's number, or empty.
  std::optional<int> Add(int window, std::string_view label, int x, int y, std::string* error);
  bool Delete(int window, int gauge, std::string* error);

  bool Undo();
  bool Redo();
  // Drops what Redo would bring back: an edit undone because it was refused.
  void ForgetRedo() { redo_.clear(); }
  bool Edited() const { return Text() != saved_; }

  // Writes the file (see above). `force` overwrites a file changed on disk.
  bool Save(bool force, std::string* error);
  // Where the last save kept the previous file.
  const std::string& backup() const { return backup_; }

  // How a save replaces the file; tests put a failing one here to interrupt a save.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& error)>
      rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) { std::filesystem::rename(from, to, error); };

 private:
  struct Line {
    std::string text;  // without its end
    std::string end;   // "\r\n", "\n", or "" on a last line without one
  };
  struct State {
    std::vector<Line> lines;
  };

  PanelEdit() = default;
  void Split(std::string_view text);
  // Replaces the lines with `next` if it parses; keeps the old state for undo.
  bool Apply(State next, std::string* error);
  bool Reparse(std::string* error);
  // The latest state of `from` becomes the text; the text goes onto `to`.
  bool Restore(std::vector<State>& from, std::vector<State>& to);
  const ConfigWindow* Window(int window, std::string* error) const;
  const ConfigGauge* Find(int window, int gauge, std::string* error) const;
  // The gauge's line with width and height replaced; 0 drops a side.
  bool Rewrite(int window, int gauge, std::optional<int> x, std::optional<int> y,
               std::optional<int> width, std::optional<int> height, bool sides,
               std::string* error);

  std::string path_;
  std::string byte_order_mark_;
  State state_;
  PanelConfig config_;
  std::vector<State> undo_, redo_;
  std::string on_disk_;  // the bytes read at open or written by the last save
  std::string saved_;    // the text on_disk_ came from
  std::string backup_;
};

}  // namespace bench
