// Class templates: a byte class as one state, a code-point class through
// its UTF-8 byte-range sequences, built into a minimal automaton.
#include "regex/automata/class_template.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "regex/unicode/utf8_sequences.h"

namespace sidecar::regex {
namespace {

// Builds a minimal byte automaton from UTF-8 sequences given in ascending
// order: a shared-prefix stack of open nodes, and a cache of finished nodes
// keyed by their transitions so that equal suffixes become one state.
class Utf8Builder {
 public:
  using Seq = Utf8Sequence;

  Utf8Builder() { open_.push_back({}); }

  void add(const Seq& seq) {
    std::size_t prefix = 0;
    while (prefix < static_cast<std::size_t>(seq.len) && prefix + 1 < open_.size() &&
           open_[prefix].has_last && open_[prefix].last_lo == seq.lo[prefix] &&
           open_[prefix].last_hi == seq.hi[prefix]) {
      ++prefix;
    }
    close_down_to(prefix);
    open_[prefix].has_last = true;
    open_[prefix].last_lo = seq.lo[prefix];
    open_[prefix].last_hi = seq.hi[prefix];
    for (int i = static_cast<int>(prefix) + 1; i < seq.len; ++i) {
      OpenNode node;
      node.has_last = true;
      node.last_lo = seq.lo[i];
      node.last_hi = seq.hi[i];
      open_.push_back(node);
    }
  }

  Template finish() {
    close_down_to(0);
    if (open_[0].trans.empty()) {
      tpl_.states.push_back({});  // Fail: the class is empty
      tpl_.entry = 0;
    } else {
      tpl_.entry = finished(open_[0].trans);
    }
    return std::move(tpl_);
  }

 private:
  struct OpenNode {
    std::vector<SparseTransition> trans;
    bool has_last = false;
    std::uint8_t last_lo = 0;
    std::uint8_t last_hi = 0;
  };

  // Finishes the open nodes deeper than `depth`; the deepest one's pending
  // transition goes to the state after the class.
  void close_down_to(std::size_t depth) {
    StateId target = TEMPLATE_NEXT;
    while (open_.size() > depth + 1) {
      OpenNode node = std::move(open_.back());
      open_.pop_back();
      node.trans.push_back({node.last_lo, node.last_hi, target});
      target = finished(node.trans);
    }
    OpenNode& top = open_[depth];
    if (top.has_last) {
      top.trans.push_back({top.last_lo, top.last_hi, target});
      top.has_last = false;
    }
  }

  StateId finished(const std::vector<SparseTransition>& trans) {
    std::vector<std::tuple<std::uint8_t, std::uint8_t, StateId>> key;
    key.reserve(trans.size());
    for (const SparseTransition& t : trans) key.emplace_back(t.lo, t.hi, t.next);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    StateId id = static_cast<StateId>(tpl_.states.size());
    NfaState s;
    if (trans.size() == 1) {
      s.kind = StateKind::ByteRange;
      s.lo = trans[0].lo;
      s.hi = trans[0].hi;
      s.next = trans[0].next;
    } else {
      s.kind = StateKind::Sparse;
      s.next = static_cast<StateId>(tpl_.sparse.size());
      s.count = static_cast<std::uint32_t>(trans.size());
      tpl_.sparse.insert(tpl_.sparse.end(), trans.begin(), trans.end());
    }
    tpl_.states.push_back(s);
    cache_.emplace(std::move(key), id);
    return id;
  }

  std::vector<OpenNode> open_;
  std::map<std::vector<std::tuple<std::uint8_t, std::uint8_t, StateId>>, StateId> cache_;
  Template tpl_;
};

}  // namespace

Template class_template(const Node& node) {
  if (node.kind == NodeKind::ClassBytes) {
    Template tpl;
    NfaState s;
    if (node.byte_ranges.empty()) {
      s.kind = StateKind::Fail;
    } else if (node.byte_ranges.size() == 1) {
      s.kind = StateKind::ByteRange;
      s.lo = node.byte_ranges[0].lo;
      s.hi = node.byte_ranges[0].hi;
      s.next = TEMPLATE_NEXT;
    } else {
      s.kind = StateKind::Sparse;
      s.next = 0;
      s.count = static_cast<std::uint32_t>(node.byte_ranges.size());
      for (const ByteRange& r : node.byte_ranges) tpl.sparse.push_back({r.lo, r.hi, TEMPLATE_NEXT});
    }
    tpl.states.push_back(s);
    return tpl;
  }
  Utf8Builder builder;
  for (const CodepointRange& r : node.codepoints) {
    if (r.lo > 0x10FFFF || r.lo > r.hi) continue;
    utf8_sequences(r.lo, std::min<char32_t>(r.hi, 0x10FFFF),
                   [&](const Utf8Builder::Seq& seq) { builder.add(seq); });
  }
  return builder.finish();
}

}  // namespace sidecar::regex
