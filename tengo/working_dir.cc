/*
 * Returns $PWD when it is absolute and stat gives it the same device and inode as ".", so a
 * symlinked spelling survives; otherwise it returns getcwd's path, or empty when getcwd fails.
 */
#include "tengo/working_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tengo {

std::string WorkingDir() {
  struct stat dot {};
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat named {};
    if (::stat(".", &dot) == 0 && ::stat(pwd, &named) == 0 && dot.st_dev == named.st_dev &&
        dot.st_ino == named.st_ino) {
      return std::string(pwd);
    }
  }
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return std::string(buf);
}

}  // namespace tengo
