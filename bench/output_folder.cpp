#include "bench/output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace bench {
namespace {

const char* const kListName = ".panelbench-files";
const char* const kStagingName = ".panelbench-staging";
const char* const kLockName = ".panelbench.lock";
const char* const kStagedName = ".panelbench-staged";  // in the staging folder

// A name the bench may have written: a plain file name of this folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && !name.starts_with(".panelbench");
}

// Calls `each` with every name in a list, one at a time, so that no list is held whole.
// A list read back from a folder may have been edited: only plain names count there.
template <typename Each>
void ForEachListed(const std::filesystem::path& path, bool plain_only, Each each) {
  std::ifstream in(path);
  for (std::string name; std::getline(in, name);) {
    if (!plain_only || PlainName(name)) each(name);
  }
}

// Whether a file or folder could be made in the existing folder `folder`.
std::string CreateProblem(const std::filesystem::path& folder) {
  if (::access(folder.c_str(), W_OK) == 0) return {};
  return WriteProblem(folder, errno);
}

// The nearest of `path` and its parents that exists, or empty when none does.
std::filesystem::path ExistingAncestor(std::filesystem::path path) {
  std::error_code code;
  if (path.is_relative()) path = std::filesystem::current_path(code) / path;
  path = path.lexically_normal();
  while (!path.empty()) {
    if (std::filesystem::exists(std::filesystem::symlink_status(path, code))) return path;
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return {};
}

}  // namespace

std::string WriteProblem(const std::filesystem::path& path, int error_number) {
  const std::string name = path.string();
  switch (error_number) {
    case ENOENT: {
      const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
      return folder.string() + ": no such folder";
    }
    case EISDIR: return name + ": is a folder, not a file";
    case ENOTDIR: return name + ": a part of the path is a file, not a folder";
    case EROFS: return name + ": read-only file system";
    case EACCES:
    case EPERM: return name + ": permission denied";
    case ENOSPC: return name + ": no space left on the device";
    default: return name + ": " + std::strerror(error_number);
  }
}

std::string OutputFileProblem(const std::filesystem::path& file) {
  std::error_code code;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const auto folder_status = std::filesystem::status(folder, code);
  if (!std::filesystem::exists(folder_status)) return folder.string() + ": no such folder";
  if (!std::filesystem::is_directory(folder_status)) return folder.string() + ": is a file, not a folder";
  const auto status = std::filesystem::status(file, code);
  if (std::filesystem::is_directory(status)) return WriteProblem(file, EISDIR);
  if (std::filesystem::exists(status)) {
    return ::access(file.c_str(), W_OK) == 0 ? std::string() : WriteProblem(file, errno);
  }
  return CreateProblem(folder);
}

std::string OutputFolderProblem(const std::filesystem::path& folder) {
  std::error_code code;
  const auto status = std::filesystem::status(folder, code);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status)) return folder.string() + ": is a file, not a folder";
    return CreateProblem(folder);
  }
  // Made with its parents: the nearest that exists must be a folder we may write into.
  const std::filesystem::path ancestor = ExistingAncestor(folder);
  const std::string cannot = folder.string() + ": cannot be made: ";
  if (ancestor.empty()) return cannot + "no part of the path exists";
  if (!std::filesystem::is_directory(ancestor, code)) {
    return cannot + ancestor.string() + " is a file, not a folder";
  }
  const std::string problem = CreateProblem(ancestor);
  return problem.empty() ? problem : cannot + problem;
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ignored;
  const std::filesystem::path first = a.empty() ? "." : a, second = b.empty() ? "." : b;
  if (std::filesystem::exists(first, ignored) && std::filesystem::exists(second, ignored)) {
    return std::filesystem::equivalent(first, second, ignored);
  }
  // "x/" and "x" are one folder: no trailing separator.
  const auto absolute = [&](const std::filesystem::path& path) {
    const std::filesystem::path made =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored).lexically_normal();
    return made.has_filename() ? made : made.parent_path();
  };
  return absolute(first) == absolute(second);
}

std::optional<std::vector<std::string>> OutputFolder::Listed(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(folder / kListName, ignored)) return std::nullopt;
  std::vector<std::string> names;
  ForEachListed(folder / kListName, true, [&](const std::string& name) { names.push_back(name); });
  return names;
}

OutputFolder::~OutputFolder() {
  if (lock_ < 0) return;
  Abandon();
  ::close(lock_);  // the lock file stays: removing it would race with a waiting command
}

bool OutputFolder::Open(const std::filesystem::path& folder, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (folder.empty()) return fail("the output folder name is empty");
  folder_ = folder;
  std::error_code code;
  if (const std::string problem = OutputFolderProblem(folder); !problem.empty()) return fail(problem);
  std::filesystem::create_directories(folder, code);
  if (!std::filesystem::is_directory(folder, code)) {
    return fail(folder.string() + ": cannot make the output folder" +
                (code ? ": " + code.message() : std::string()));
  }
  const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail((folder / kLockName).string() + ": cannot open the lock file");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(folder.string() + ": another panelbench command is writing into this folder");
  }
  lock_ = fd;
  staging_ = folder / kStagingName;
  // A commit cut short left its list here; those files may be in the folder already.
  ForEachListed(staging_ / kListName, true, [&](const std::string& name) { leftover_.insert(name); });
  std::filesystem::remove_all(staging_, code);
  if (!std::filesystem::create_directory(staging_, code)) {
    ::close(lock_);
    lock_ = -1;
    return fail(staging_.string() + ": cannot make the staging folder" +
                (code ? ": " + code.message() : std::string()));
  }
  staged_list_ = std::fopen((staging_ / kStagedName).c_str(), "wb");
  staged_list_failed_ = staged_list_ == nullptr;
  // Until a commit completes the folder is still mixed: keep it marked, so that check
  // refuses it as a reference whatever becomes of this command.
  if (!leftover_.empty()) {
    std::ofstream list(staging_ / kListName, std::ios::binary);
    for (const std::string& name : leftover_) list << name << '\n';
  }
  return true;
}

void OutputFolder::ListStaged(const std::string& name) {
  if (staged_list_ == nullptr || std::fputs(name.c_str(), staged_list_) == EOF ||
      std::fputc('\n', staged_list_) == EOF) {
    staged_list_failed_ = true;
  }
}

std::filesystem::path OutputFolder::Stage(const std::string& name) {
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) {
    names_.push_back(name);
    ListStaged(name);
  }
  return staging_ / name;
}

std::filesystem::path OutputFolder::StageNew(const std::string& name) {
  ListStaged(name);
  return staging_ / name;
}

bool OutputFolder::Commit(std::vector<std::string>* written, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Abandon();
    return false;
  };
  if (lock_ < 0) return fail("the output folder is not open");
  const bool staged = staged_list_ != nullptr && std::fclose(staged_list_) == 0 && !staged_list_failed_;
  staged_list_ = nullptr;
  if (!staged) return fail((staging_ / kStagedName).string() + ": cannot write the file list");
  // The list, each name once: a name from Stage may have come through StageNew as well. A
  // name staged but never written is left out, as if it had not been staged.
  const std::set<std::string> held(names_.begin(), names_.end());
  std::error_code code;
  {
    std::set<std::string> listed_held;
    std::ofstream list(staging_ / kListName, std::ios::binary);
    ForEachListed(staging_ / kStagedName, false, [&](const std::string& name) {
      if (held.contains(name) && !listed_held.insert(name).second) return;
      if (std::filesystem::exists(staging_ / name, code)) list << name << '\n';
    });
    list.close();
    if (!list) return fail((staging_ / kListName).string() + ": cannot write the file list");
  }
  // The previous command's files that this one does not write again go; every file this
  // one lists is in the staging folder by now.
  const auto remove_unless_fresh = [&](const std::string& name) {
    if (!std::filesystem::exists(staging_ / name, code)) std::filesystem::remove(folder_ / name, code);
  };
  for (const std::string& name : leftover_) remove_unless_fresh(name);
  ForEachListed(folder_ / kListName, true, remove_unless_fresh);
  std::string moved_failure;
  ForEachListed(staging_ / kListName, false, [&](const std::string& name) {
    if (!moved_failure.empty()) return;
    std::filesystem::rename(staging_ / name, folder_ / name, code);
    if (code) {
      moved_failure = (folder_ / name).string() + ": cannot move into place: " + code.message();
    } else if (written) {
      written->push_back((folder_ / name).string());
    }
  });
  if (!moved_failure.empty()) return fail(moved_failure);
  std::filesystem::rename(staging_ / kListName, folder_ / kListName, code);
  if (code) return fail((folder_ / kListName).string() + ": " + code.message());
  std::filesystem::remove_all(staging_, code);
  names_.clear();
  leftover_.clear();
  return true;
}

void OutputFolder::Abandon() {
  if (lock_ < 0) return;
  std::error_code ignored;
  // Keep an interrupted commit's list for the next command; drop everything else.
  if (!std::filesystem::exists(staging_ / kListName, ignored)) {
    std::filesystem::remove_all(staging_, ignored);
  }
  if (staged_list_ != nullptr) std::fclose(staged_list_);
  staged_list_ = nullptr;
  names_.clear();
}

}  // namespace bench
