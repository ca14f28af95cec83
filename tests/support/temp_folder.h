#pragma once

// TempFolder: a fresh folder under the system's temporary directory, named
// "<prefix>-XXXXXX", removed with all it holds when the object goes. Path() is "" (with a
// failure of the running test) when none could be made. One thread uses it. ReadFile reads
// what a program left in it.
//
// WorkingFolder: a TempFolder that is the process's working directory while it lives, for
// code that writes files where it runs; the directory before it is the working one again
// before the folder goes. The working directory is the whole process's: one at a time.

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "quarn-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class WorkingFolder {
 public:
  explicit WorkingFolder(std::string_view prefix = "quarn-test");
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return folder_.Path(); }

 private:
  TempFolder folder_;
  std::filesystem::path previous_;
};

// The whole text of the file at `path`; "" when it cannot be read.
[[nodiscard]] std::string ReadFile(const std::string& path);

}  // namespace test_support
