#pragma once

// The prepared statements of one connection, by SQL text. Bounded: when full it is emptied,
// which is cheap and keeps a program that builds many distinct texts from holding server
// resources without end. Used by the connection's one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.h"

namespace base::db {

template <class Owner>  // the owner of one statement: a unique_ptr or a struct holding one
class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;

  // The statement kept for `sql`, else the one `prepare(sql)` gives (a Result<Owner>), kept
  // from now on. A failed preparation is not kept.
  template <class Prepare>
  [[nodiscard]] Result<Owner*> Get(std::string_view sql, Prepare&& prepare) {
    if (Owner* kept = Find(sql)) return kept;
    auto made = std::forward<Prepare>(prepare)(sql);
    if (!made) return base::Fail(made.error());
    return &Insert(sql, std::move(*made));
  }

  [[nodiscard]] Owner* Find(std::string_view sql) {
    // Stores run the same few texts, each from one constant, over and over: a slot picked by
    // the text's address finds the statement without hashing the text. The slot only speeds
    // the search up; what decides is the text itself.
    Recent& recent = recent_[slot(sql)];
    if (recent.entry != nullptr && *recent.sql == sql) return recent.entry;
    auto it = map_.find(sql);
    if (it == map_.end()) return nullptr;
    recent = Recent{&it->first, &it->second};
    return &it->second;
  }

  Owner& Insert(std::string_view sql, Owner statement) {
    if (map_.size() >= kCapacity) Clear();
    auto it = map_.insert_or_assign(std::string(sql), std::move(statement)).first;
    recent_[slot(sql)] = Recent{&it->first, &it->second};
    return it->second;
  }

  void Erase(std::string_view sql) {
    if (auto it = map_.find(sql); it != map_.end()) {
      recent_.fill(Recent{});
      map_.erase(it);
    }
  }

  void Clear() {
    recent_.fill(Recent{});
    map_.clear();
  }

 private:
  // Entries of the map, whose nodes stay put until they are erased.
  struct Recent {
    const std::string* sql = nullptr;
    Owner* entry = nullptr;
  };
  static constexpr size_t kRecent = 16;

  static size_t slot(std::string_view sql) {
    const auto address = reinterpret_cast<uintptr_t>(sql.data());
    return static_cast<size_t>((address >> 3) ^ (address >> 9)) % kRecent;
  }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Owner, Hash, std::equal_to<>> map_;
  std::array<Recent, kRecent> recent_{};
};

}  // namespace base::db
