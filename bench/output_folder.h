// The folder a command writes into, staged and locked.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

// Why `path` cannot be written, from the errno of the failed open or write: "no such
// folder", "is a folder", "read-only file system" and so on, naming the path at fault.
std::string WriteProblem(const std::filesystem::path& path, int error_number);
// Why a file cannot be written at `file`, or empty when it can be as far as can be told
// without writing: its folder is missing or is no folder, it is a folder itself, or the file
// system or its permissions refuse it. Nothing is created.
std::string OutputFileProblem(const std::filesystem::path& file);
// The same for an output folder, which is made (with its parents) when missing.
std::string OutputFolderProblem(const std::filesystem::path& folder);
// Whether two paths name one folder, as the files they are: links, "." and ".." do not hide
// a match, and folders not made yet compare by their paths made absolute.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder a command writes into, shared safely with whatever else is there.
//
// While a command runs, its files go to a staging folder inside (.panelbench-staging), under
// a lock (.panelbench.lock) that a second command on the same folder fails to take. Commit
// then deletes the files the previous command listed in .panelbench-files and moves the new
// ones in, so the folder holds one whole run; an interrupted command leaves the previous run
// as it was. Files the bench did not list are never touched.
class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Creates `folder` if needed, locks it and makes an empty staging folder.
  bool Open(const std::filesystem::path& folder, std::string* error);
  bool open() const { return lock_ >= 0; }
  const std::filesystem::path& folder() const { return folder_; }
  // Where to write the file `name`; it is listed as this command's.
  std::filesystem::path Stage(const std::string& name);
  // As Stage, for a name the caller never stages again through StageNew, such as a run's
  // numbered frames: it is listed on disk rather than held, so that a long run's thousands
  // of files do not grow its memory (or the time each takes to list).
  std::filesystem::path StageNew(const std::string& name);
  // Replaces the previous command's files with this one's; returns the files' final paths.
  bool Commit(std::vector<std::string>* written, std::string* error);
  // Drops the staged files and leaves the folder as it was.
  void Abandon();

  // The files the last command that committed into `folder` listed as its own, in order;
  // nothing when no command committed there (no list).
  static std::optional<std::vector<std::string>> Listed(const std::filesystem::path& folder);

 private:
  void ListStaged(const std::string& name);

  std::filesystem::path folder_;
  std::filesystem::path staging_;
  std::vector<std::string> names_;    // staged by Stage, in order
  std::FILE* staged_list_ = nullptr;  // every name staged, in order, once each from Stage
  bool staged_list_failed_ = false;
  std::set<std::string> leftover_;    // listed by an interrupted commit
  int lock_ = -1;
};

}  // namespace bench
