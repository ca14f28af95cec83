#pragma once

// Errors as values: every fallible operation of the code base returns
// `base::Result<T>` (std::expected<T, base::Error>). An Error is a short text and an
// optional cause; wrapping puts a context in front ("failed fetch device: unknown device").
//
// Sentinel errors are made once (usually as `inline const base::Error ErrorX =
// base::Error("...")` in a header) and recognised with `Is`, which compares identity along
// the chain of causes, never texts: two errors with equal text are still different errors.
//
// An Error is an immutable shared value: copies are cheap and may cross threads freely.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text);

  // A new error: `context` in front of `cause`.
  static Error Wrap(std::string context, const Error& cause);

  // The whole text, "context: cause: ...".
  [[nodiscard]] std::string Text() const;
  // This level's own text, without the causes.
  [[nodiscard]] const std::string& Own() const { return node_->text; }
  // The wrapped error, or null.
  [[nodiscard]] const Error* Cause() const { return node_->cause.get(); }

  // True when this error, or any of its causes, is `sentinel` itself.
  [[nodiscard]] bool Is(const Error& sentinel) const;

  // Identity, as for sentinels.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Status Ok() { return {}; }

// `return base::Fail(err);` or, wrapped once per layer, `return base::Fail("failed x", err);`
[[nodiscard]] inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
[[nodiscard]] inline std::unexpected<Error> Fail(std::string context, const Error& cause) {
  return std::unexpected(Error::Wrap(std::move(context), cause));
}

// A new error from a format text: base::Errorf("unknown mode {}", mode).
template <class... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
