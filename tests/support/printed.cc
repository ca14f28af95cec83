#include "tests/support/printed.h"

#include <gtest/gtest.h>

namespace test_support {

std::string PrintedBy(const std::function<void(std::FILE*)>& write) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) {
    ADD_FAILURE() << "no temporary file for the printed text";
    return "";
  }
  write(out);
  std::rewind(out);
  std::string printed;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) printed.append(buffer, n);
  std::fclose(out);
  return printed;
}

}  // namespace test_support
