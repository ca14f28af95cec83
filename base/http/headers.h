#pragma once

// Headers: an ordered list of header lines, as HTTP carries them. Names are matched without
// regard to ASCII letter case and keep the spelling they were added with; a name may occur
// any number of times; an empty value is a real value, sent as "Name:" with nothing after.
// Add() appends and never replaces, so the order of the list is the order on the wire.
//
// A plain value: copy it freely, across threads too. Not guarded: one thread changes a
// Headers at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::http {

// True when `a` and `b` are equal without regard to ASCII letter case.
[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);

class Headers {
 public:
  using Line = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Line> lines) : lines_(lines) {}
  explicit Headers(std::vector<Line> lines) : lines_(std::move(lines)) {}

  // Appends one line.
  void Add(std::string name, std::string value);
  // Removes every line named `name`; returns how many went.
  std::size_t Remove(std::string_view name);

  // The first value under `name`, if any.
  [[nodiscard]] std::optional<std::string_view> First(std::string_view name) const;
  // Every value under `name`, in order.
  [[nodiscard]] std::vector<std::string> Values(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const { return First(name).has_value(); }

  [[nodiscard]] const std::vector<Line>& Lines() const { return lines_; }
  [[nodiscard]] bool Empty() const { return lines_.empty(); }
  [[nodiscard]] std::size_t Size() const { return lines_.size(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Line> lines_;
};

// Whether `name` and `value` may go on the wire as one header line: the name a non-empty
// token, the value free of CR, LF and NUL. A line that fails this is refused before any byte
// is sent, so no caller text can split a header or smuggle a request.
[[nodiscard]] Status CheckHeaderLine(std::string_view name, std::string_view value);
// CheckHeaderLine for every line.
[[nodiscard]] Status CheckHeaders(const Headers& headers);

}  // namespace base::http
