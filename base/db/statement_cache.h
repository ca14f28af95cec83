#pragma once

// The prepared statements of one connection, by SQL text. Bounded: when full it is emptied,
// which is cheap and keeps a program that builds many distinct texts from holding server
// resources without end. Used by the connection's one thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace base::db {

template <class Owner>  // a unique_ptr-like owner of one statement
class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;

  [[nodiscard]] Owner* Find(std::string_view sql) {
    auto it = map_.find(sql);
    return it == map_.end() ? nullptr : &it->second;
  }

  Owner& Insert(std::string_view sql, Owner statement) {
    if (map_.size() >= kCapacity) map_.clear();
    return map_.insert_or_assign(std::string(sql), std::move(statement)).first->second;
  }

  void Erase(std::string_view sql) {
    if (auto it = map_.find(sql); it != map_.end()) map_.erase(it);
  }

  void Clear() { map_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Owner, Hash, std::equal_to<>> map_;
};

}  // namespace base::db
