/*
 * Makes per-test temporary folders with mkdtemp, removes them with everything inside, and can make
 * one the working directory; an empty Path() marks a failed creation, which the other members
 * check before acting.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace test_support {

TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the made name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder " << pattern;
    return;
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;  // a test that fails half-way may leave a folder it cannot read
  std::filesystem::remove_all(path_, ec);
}

WorkingFolder::WorkingFolder(std::string_view prefix) : folder_(prefix) {
  if (folder_.Path().empty()) return;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(folder_.Path());
}

WorkingFolder::~WorkingFolder() {
  // Runs before folder_ is destroyed, so the folder is no longer the working directory when it is
  // removed.
  if (!previous_.empty()) std::filesystem::current_path(previous_);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
