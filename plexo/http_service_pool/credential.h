#pragma once

// Credential: the text a login provider holds (a Basic value, a cookie), guarded so that one
// worker may replace or drop it while others read it. Held means non-empty.
//
// Thread safety: every method may be called from any thread.

#include <mutex>
#include <string>

namespace plexo {

class Credential {
 public:
  [[nodiscard]] bool Held() const {
    std::lock_guard lock(mu_);
    return !text_.empty();
  }
  // A copy, so that the caller reads it without the lock.
  [[nodiscard]] std::string Get() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void Set(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  void Clear() { Set(std::string()); }

 private:
  mutable std::mutex mu_;  // guards text_
  std::string text_;
};

}  // namespace plexo
