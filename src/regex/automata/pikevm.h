// NFA simulation: tracks the set of live NFA states byte by byte, so it
// runs in time proportional to text length times NFA size for any pattern.
// It evaluates every assertion exactly (Unicode word boundaries included)
// and is the fallback for what the lazy DFA gives up on.
#pragma once

#include <cstddef>
#include <string_view>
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

// Whether `look` holds at `pos` of `text` (the whole text; pos <= size).
bool look_holds(Look look, std::string_view text, std::size_t pos);

struct PikeScratch {
  SparseSet current;
  SparseSet next;
  std::vector<StateId> stack;
};

// The end of the earliest-ending match starting at or after `from`, or npos.
// `text[from - 1]` (when from > 0) is the look-behind context.
std::size_t pike_earliest_end(const Nfa& nfa, PikeScratch& scratch, std::string_view text,
                              std::size_t from);

}  // namespace sidecar::regex
