// tengo FILE: runs a script the way the reference command-line runner does: the file's
// base name as source name, every standard module importable, file imports relative to
// the current directory, errors on standard error with exit status 1.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/heap_advice.h"
#include "tengo/script.h"
#include "tengo/stdlib.h"

int main(int argc, char** argv) {
  base::AdviseHugePagesForHeap();
  if (argc != 2) {
    std::fprintf(stderr, "usage: tengo FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string source = ss.str();
  if (source.size() >= 2 && source[0] == '#' && source[1] == '!') source.replace(0, 2, "//");

  tengo::Script script(source);
  script.SetName(std::filesystem::path(argv[1]).filename().string());
  tengo::StdlibOptions stdlib;
  stdlib.allow_exit = true;
  script.SetImports(tengo::StandardModules(stdlib));
  script.EnableFileImport(true, ".");
  auto compiled = script.Compile();
  base::Status st = compiled ? (*compiled)->Run() : base::Status(base::Fail(compiled.error()));
  std::fflush(stdout);
  if (!st) {
    std::string text = st.error().Text() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return 0;
}
