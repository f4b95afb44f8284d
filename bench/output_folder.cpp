#include "bench/output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace bench {
namespace {

const char* const kListName = ".panelbench-files";
const char* const kStagingName = ".panelbench-staging";
const char* const kLockName = ".panelbench.lock";

// A name the bench may have written: a plain file name of this folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && !name.starts_with(".panelbench");
}

std::vector<std::string> ReadList(const std::filesystem::path& path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  for (std::string name; std::getline(in, name);) {
    if (PlainName(name)) names.push_back(name);
  }
  return names;
}

}  // namespace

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
  for (const std::string& name : ReadList(staging_ / kListName)) leftover_.insert(name);
  std::filesystem::remove_all(staging_, code);
  if (!std::filesystem::create_directory(staging_, code)) {
    ::close(lock_);
    lock_ = -1;
    return fail(staging_.string() + ": cannot make the staging folder" +
                (code ? ": " + code.message() : std::string()));
  }
  // Until a commit completes the folder is still mixed: keep it marked, so that check
  // refuses it as a reference whatever becomes of this command.
  if (!leftover_.empty()) {
    std::ofstream list(staging_ / kListName, std::ios::binary);
    for (const std::string& name : leftover_) list << name << '\n';
  }
  return true;
}

std::filesystem::path OutputFolder::Stage(const std::string& name) {
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  return staging_ / name;
}

bool OutputFolder::Commit(std::vector<std::string>* written, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Abandon();
    return false;
  };
  if (lock_ < 0) return fail("the output folder is not open");
  {
    std::ofstream list(staging_ / kListName, std::ios::binary);
    for (const std::string& name : names_) list << name << '\n';
    list.close();
    if (!list) return fail((staging_ / kListName).string() + ": cannot write the file list");
  }
  std::set<std::string> old(leftover_.begin(), leftover_.end());
  for (const std::string& name : ReadList(folder_ / kListName)) old.insert(name);
  const std::set<std::string> fresh(names_.begin(), names_.end());
  std::error_code code;
  for (const std::string& name : old) {
    if (!fresh.contains(name)) std::filesystem::remove(folder_ / name, code);
  }
  for (const std::string& name : names_) {
    std::filesystem::rename(staging_ / name, folder_ / name, code);
    if (code) return fail((folder_ / name).string() + ": cannot move into place: " + code.message());
    if (written) written->push_back((folder_ / name).string());
  }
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
  names_.clear();
}

}  // namespace bench
