#pragma once

// What the device alarm handler's tests share: a template directory named by the
// configuration, and the log records as a sequence to compare. Header only: test code.

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "vellord/config/config.h"

namespace vellord::testing {

// A fresh template directory, named as DEFAULT_SCRIPT_DIR by a configuration file loaded for
// the object's lifetime (the settings are empty again afterwards).
class ScriptTemplates {
 public:
  ScriptTemplates() { UseScriptDir(templates_.Path()); }
  ~ScriptTemplates() { (void)config::InitConfig(""); }
  ScriptTemplates(const ScriptTemplates&) = delete;
  ScriptTemplates& operator=(const ScriptTemplates&) = delete;

  [[nodiscard]] const std::string& Dir() const { return templates_.Path(); }
  // The configuration names `dir` as DEFAULT_SCRIPT_DIR ("" for none).
  void UseScriptDir(const std::string& dir) {
    const std::string env = settings_.Path() + "/vellord.env";
    std::ofstream(env) << "DEFAULT_SCRIPT_DIR=" << dir << "\n";
    (void)config::InitConfig(env);
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(templates_.Path() + "/" + name) << text;
  }

 private:
  test_support::TempFolder templates_{"vellord-templates"};
  test_support::TempFolder settings_{"vellord-settings"};
};

// Each record as "level module message" ("-" for no module), in order.
[[nodiscard]] inline std::vector<std::string> Sequence(const test_support::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.Records()) {
    out.push_back(r.value("level", "") + " " + r.value("module", "-") + " " +
                  r.value("message", ""));
  }
  return out;
}

}  // namespace vellord::testing
