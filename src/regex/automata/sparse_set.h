// The set of NFA states that both matchers keep: the NFA simulation's live
// states, and the lazy DFA's sets while it makes a state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "regex/automata/nfa.h"

namespace sidecar::regex {

// A set of state ids with O(1) insert, membership and clear.
class SparseSet {
 public:
  void resize(std::size_t capacity) {
    sparse_.assign(capacity, 0);
    dense_.assign(capacity, 0);
    size_ = 0;
  }
  std::size_t capacity() const { return dense_.size(); }
  bool contains(StateId id) const {
    std::uint32_t i = sparse_[id];
    return i < size_ && dense_[i] == id;
  }
  // Returns false when `id` was already there.
  bool insert(StateId id) {
    if (contains(id)) return false;
    dense_[size_] = id;
    sparse_[id] = static_cast<std::uint32_t>(size_);
    ++size_;
    return true;
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const StateId* begin() const { return dense_.data(); }
  const StateId* end() const { return dense_.data() + size_; }

 private:
  std::vector<std::uint32_t> sparse_;
  std::vector<StateId> dense_;
  std::size_t size_ = 0;
};

}  // namespace sidecar::regex
