#pragma once

// Regular expressions with Go's regexp package semantics over RE2: Go's syntax (Perl
// flags, leftmost-first), Go's parse error texts, and Go's rules for successive matches
// (an empty match right after a match is skipped), replacement templates ($1, ${name})
// and Split. A GoRegexp is immutable once compiled: it may be shared and used from
// several threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace tengo {

// A match: the byte ranges of the whole match (group 0) and of every group; a group that
// took no part has begin = end = -1.
struct RegexpMatch {
  struct Group {
    int64_t begin = -1, end = -1;
  };
  std::vector<Group> groups;
};

class GoRegexp {
 public:
  // Fails with Go's text, e.g. "error parsing regexp: missing closing ): `(a`".
  [[nodiscard]] static base::Result<std::shared_ptr<const GoRegexp>> Compile(std::string_view pattern);
  ~GoRegexp();

  [[nodiscard]] bool Matches(std::string_view s) const;
  // Up to n successive matches (n < 0: all), as FindAllStringSubmatchIndex.
  [[nodiscard]] std::vector<RegexpMatch> FindAll(std::string_view s, int64_t n) const;
  // ReplaceAllString; nothing when the result would exceed `limit` bytes.
  [[nodiscard]] std::optional<std::string> ReplaceAll(std::string_view s, std::string_view repl,
                                                      size_t limit) const;
  // Regexp.Split: the pieces between up to n - 1 matches (n < 0: all, 0: none).
  [[nodiscard]] std::vector<std::string_view> Split(std::string_view s, int64_t n) const;

 private:
  explicit GoRegexp(std::unique_ptr<re2::RE2> re);
  void Expand(std::string& out, std::string_view tmpl, std::string_view src, const RegexpMatch& m) const;

  std::unique_ptr<re2::RE2> re_;
  std::vector<std::string> names_;  // by group index; "" for unnamed groups
  bool empty_pattern_;
};

}  // namespace tengo
