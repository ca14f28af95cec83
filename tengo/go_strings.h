#pragma once

// Go's strings package as the text module uses it. Strings are bytes; code points are
// decoded as utf8.h says (one U+FFFD per ill-formed byte). Results that are pieces of the
// input are views into it. Plain functions: thread-safe.

#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tengo {

// Non-overlapping occurrences; an empty `sub` counts code points + 1.
[[nodiscard]] int64_t GoCount(std::string_view s, std::string_view sub);

// Byte offset of the first / last code point of `s` that occurs in `chars`, or -1.
[[nodiscard]] int64_t GoIndexAny(std::string_view s, std::string_view chars);
[[nodiscard]] int64_t GoLastIndexAny(std::string_view s, std::string_view chars);

[[nodiscard]] bool GoEqualFold(std::string_view a, std::string_view b);

// The pieces between runs of Unicode white space.
[[nodiscard]] std::vector<std::string_view> GoFields(std::string_view s);

// strings.SplitN (after = false) and SplitAfterN (after = true); n < 0 means all pieces.
// Returns the number of pieces, then hands them to `piece` in order.
size_t GoSplit(std::string_view s, std::string_view sep, int64_t n, bool after,
               const std::function<void(size_t count, std::string_view piece)>& piece);

// strings.Replace; nothing when the result would be longer than `limit` bytes.
[[nodiscard]] std::optional<std::string> GoReplace(std::string_view s, std::string_view old_s,
                                                   std::string_view new_s, int64_t n, size_t limit);

enum class CaseMap { kUpper, kLower, kTitle };
// strings.ToUpper / ToLower / ToTitle: each code point mapped on its own.
[[nodiscard]] std::string GoMapCase(std::string_view s, CaseMap to);
// strings.Title: title-cases each letter that follows a separator.
[[nodiscard]] std::string GoTitle(std::string_view s);

// strings.Trim / TrimLeft / TrimRight with a cutset of code points, and TrimSpace.
[[nodiscard]] std::string_view GoTrim(std::string_view s, std::string_view cutset, bool left, bool right);
[[nodiscard]] std::string_view GoTrimSpace(std::string_view s);

}  // namespace tengo
