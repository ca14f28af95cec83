#include "tessard/worker/jq/cache.h"

namespace tessard::worker::jq {

ProgramCache::ProgramCache(std::size_t capacity, std::size_t idlePerText)
    : capacity_(capacity < 1 ? 1 : capacity), idlePerText_(idlePerText) {}

ProgramCache& ProgramCache::Process() {
  // Destroyed at exit, after the worker's job threads are joined: libjq keeps its stack by a
  // pointer to the end of the block, so states never torn down would look leaked.
  static ProgramCache cache;
  return cache;
}

ProgramCache::Lease::Lease(std::shared_ptr<Entry> entry, std::unique_ptr<State> state,
                           ProgramCache& cache)
    : entry_(std::move(entry)), state_(std::move(state)), cache_(&cache) {}

ProgramCache::Lease::~Lease() {
  if (state_) cache_->giveBack(entry_, std::move(state_));
}

std::size_t ProgramCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void ProgramCache::touch(std::list<std::string>::iterator it) {
  order_.splice(order_.begin(), order_, it);
}

void ProgramCache::giveBack(const std::shared_ptr<Entry>& entry, std::unique_ptr<State> state) {
  std::unique_ptr<State> surplus;
  {
    std::lock_guard lock(mu_);
    if (entry->idle.size() < idlePerText_) {
      entry->idle.push_back(std::move(state));
    } else {
      surplus = std::move(state);
    }
  }
  // `surplus` is torn down here, outside the lock.
}

ProgramCache::Program ProgramCache::Get(std::string_view text) {
  std::shared_ptr<Entry> entry;
  std::unique_ptr<State> state;
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(std::string(text)); it != entries_.end()) {
      touch(it->second.position);
      entry = it->second.entry;
      if (entry->kind != CompileKind::kOk) return {entry->kind, entry->messages, std::nullopt};
      if (!entry->idle.empty()) {
        state = std::move(entry->idle.back());
        entry->idle.pop_back();
      }
    }
  }
  if (entry && state) return {CompileKind::kOk, {}, Lease(entry, std::move(state), *this)};
  if (entry) {
    // Every state of this text is leased: one more, from the variant chosen before.
    ++compiles_;
    Compiled more = CompileText(entry->compiledText);
    if (!more.state) return {more.kind, more.messages, std::nullopt};
    return {CompileKind::kOk, {}, Lease(entry, std::move(more.state), *this)};
  }

  ++compiles_;
  Compiled compiled = Compile(text);
  auto fresh = std::make_shared<Entry>();
  fresh->kind = compiled.kind;
  fresh->messages = compiled.messages;
  fresh->compiledText = compiled.text;
  std::shared_ptr<Entry> dropped;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::string(text));
    if (it != entries_.end()) {
      // Another job compiled the same text meanwhile: keep its entry.
      touch(it->second.position);
      fresh = it->second.entry;
    } else {
      order_.emplace_front(text);
      entries_.emplace(std::string(text), Slot{fresh, order_.begin()});
      if (entries_.size() > capacity_) {
        auto last = entries_.find(order_.back());
        dropped = std::move(last->second.entry);
        entries_.erase(last);
        order_.pop_back();
      }
    }
  }
  if (compiled.kind != CompileKind::kOk) return {compiled.kind, compiled.messages, std::nullopt};
  return {CompileKind::kOk, {}, Lease(fresh, std::move(compiled.state), *this)};
}

}  // namespace tessard::worker::jq
