// Building the NFA: the size of each node first (one loop over the node
// array, by the model of size.h that SizeTally applies as a form is built),
// then
// the states, back to front: each node is compiled knowing the state that
// follows it, driven by an explicit task stack so that nothing
// recurses on the pattern's nesting. Repetitions are expanded by compiling
// their operand once per copy.
#include "regex/automata/nfa.h"

#include <algorithm>
#include <map>

#include "regex/automata/class_template.h"
#include "regex/automata/size.h"
#include "regex/hir.h"

namespace sidecar::regex {
namespace {

class Builder {
 public:
  Builder(const Hir& hir, std::vector<Template>& templates, std::vector<std::int32_t>& tpl_of,
          const std::vector<std::uint64_t>& size)
      : hir_(hir), templates_(templates), tpl_of_(tpl_of), size_(size) {}

  Nfa build() {
    NfaState match;
    match.kind = StateKind::Match;
    StateId match_id = add(match);
    vals_.push_back(match_id);
    tasks_.push_back({Op::Eval, hir_.root, 0, 0, 0});
    run();
    nfa_.start = vals_.back();
    // The unanchored start: a union of the anchored start and a loop that
    // consumes any byte and comes back.
    StateId u = add_union(2);
    NfaState any;
    any.kind = StateKind::ByteRange;
    any.lo = 0;
    any.hi = 255;
    any.next = u;
    StateId loop = add(any);
    nfa_.union_targets[nfa_.states[u].next] = nfa_.start;
    nfa_.union_targets[nfa_.states[u].next + 1] = loop;
    nfa_.start_unanchored = u;
    for (const Node& node : hir_.nodes) {
      if (node.kind == NodeKind::Look) nfa_.looks |= look_bit(node.look);
    }
    return std::move(nfa_);
  }

 private:
  enum class Op : std::uint8_t {
    Eval,
    ConcatStep,
    AltStep,
    LoopClose,
    OptionalStep,
    OptionalWrap,
    Mandatory
  };
  struct Task {
    Op op;
    NodeId node;
    StateId a;  // AltStep, LoopClose: the union; OptionalStep/Wrap: the exit
    StateId b;  // AltStep: the exit; LoopClose: the exit
    std::uint32_t count;
  };

  StateId add(const NfaState& s) {
    nfa_.states.push_back(s);
    return static_cast<StateId>(nfa_.states.size() - 1);
  }

  StateId add_union(std::uint32_t n) {
    NfaState s;
    s.kind = StateKind::Union;
    s.next = static_cast<StateId>(nfa_.union_targets.size());
    s.count = n;
    nfa_.union_targets.resize(nfa_.union_targets.size() + n, 0);
    return add(s);
  }

  StateId emit_template(const Template& tpl, StateId next) {
    StateId base = static_cast<StateId>(nfa_.states.size());
    StateId sparse_base = static_cast<StateId>(nfa_.sparse.size());
    auto map = [&](StateId t) { return t == TEMPLATE_NEXT ? next : base + t; };
    for (NfaState s : tpl.states) {
      if (s.kind == StateKind::ByteRange) s.next = map(s.next);
      if (s.kind == StateKind::Sparse) s.next += sparse_base;
      nfa_.states.push_back(s);
    }
    for (SparseTransition t : tpl.sparse) {
      t.next = map(t.next);
      nfa_.sparse.push_back(t);
    }
    return base + tpl.entry;
  }

  StateId pop() {
    StateId v = vals_.back();
    vals_.pop_back();
    return v;
  }

  void run() {
    while (!tasks_.empty()) {
      Task t = tasks_.back();
      tasks_.pop_back();
      const Node& node = hir_.nodes[t.node];
      switch (t.op) {
        case Op::Eval:
          eval(t.node, node);
          break;
        case Op::ConcatStep:
          // count = children still to compile, back to front: one task at a
          // time, so that a sequence of millions takes no more stack.
          if (t.count > 0) {
            tasks_.push_back({Op::ConcatStep, t.node, 0, 0, t.count - 1});
            tasks_.push_back({Op::Eval, node.children[t.count - 1], 0, 0, 0});
          }
          break;
        case Op::AltStep: {
          // count = index of the child to compile next; the previous
          // child's entry is on the value stack.
          if (t.count > 0) nfa_.union_targets[nfa_.states[t.a].next + t.count - 1] = pop();
          if (t.count < node.children.size()) {
            tasks_.push_back({Op::AltStep, t.node, t.a, t.b, t.count + 1});
            tasks_.push_back({Op::Eval, node.children[t.count], 0, 0, 0});
            vals_.push_back(t.b);
          } else {
            vals_.push_back(t.a);
          }
          break;
        }
        case Op::LoopClose: {
          StateId body = pop();
          StateId base = nfa_.states[t.a].next;
          nfa_.union_targets[base] = body;
          nfa_.union_targets[base + 1] = t.b;
          vals_.push_back(t.count == 0 ? t.a : body);
          break;
        }
        case Op::OptionalStep:
          if (t.count > 0) {
            tasks_.push_back({Op::OptionalStep, t.node, t.a, 0, t.count - 1});
            tasks_.push_back({Op::OptionalWrap, t.node, t.a, 0, 0});
            tasks_.push_back({Op::Eval, node.children[0], 0, 0, 0});
          }
          break;
        case Op::OptionalWrap: {
          StateId body = pop();
          StateId u = add_union(2);
          nfa_.union_targets[nfa_.states[u].next] = body;
          nfa_.union_targets[nfa_.states[u].next + 1] = t.a;
          vals_.push_back(u);
          break;
        }
        case Op::Mandatory:
          if (t.count > 0) {
            tasks_.push_back({Op::Mandatory, t.node, 0, 0, t.count - 1});
            tasks_.push_back({Op::Eval, node.children[0], 0, 0, 0});
          }
          break;
      }
    }
  }

  // Compiles `node` in front of the state on top of the value stack,
  // replacing it with the node's entry (now or through queued tasks).
  void eval(NodeId id, const Node& node) {
    StateId next = pop();
    switch (node.kind) {
      case NodeKind::Empty:
        vals_.push_back(next);
        break;
      case NodeKind::Literal: {
        StateId cur = next;
        for (std::size_t i = node.bytes.size(); i-- > 0;) {
          NfaState s;
          s.kind = StateKind::ByteRange;
          s.lo = s.hi = static_cast<std::uint8_t>(node.bytes[i]);
          s.next = cur;
          cur = add(s);
        }
        vals_.push_back(cur);
        break;
      }
      case NodeKind::ClassUnicode:
      case NodeKind::ClassBytes:
        vals_.push_back(emit_template(templates_[tpl_of_[id]], next));
        break;
      case NodeKind::Look: {
        NfaState s;
        s.kind = StateKind::Look;
        s.look = node.look;
        s.next = next;
        vals_.push_back(add(s));
        break;
      }
      case NodeKind::Concat:
        vals_.push_back(next);
        tasks_.push_back({Op::ConcatStep, id, 0, 0, static_cast<std::uint32_t>(node.children.size())});
        break;
      case NodeKind::Alternate:
        if (node.children.empty()) {
          vals_.push_back(add(NfaState{}));
        } else {
          StateId u = add_union(static_cast<std::uint32_t>(node.children.size()));
          tasks_.push_back({Op::AltStep, id, u, next, 0});
        }
        break;
      case NodeKind::Repeat:
        if (node.max == 0 || size_[node.children[0]] == 0) {
          // Nothing to repeat: the empty text, as for no copy at all.
          vals_.push_back(next);
        } else if (node.max == REPEAT_UNBOUNDED) {
          // The last copy loops through a union; the others lead into it.
          StateId u = add_union(2);
          std::uint32_t extra = node.min > 1 ? node.min - 1 : 0;
          tasks_.push_back({Op::Mandatory, id, 0, 0, extra});
          tasks_.push_back({Op::LoopClose, id, u, next, node.min == 0 ? 0u : 1u});
          tasks_.push_back({Op::Eval, node.children[0], 0, 0, 0});
          vals_.push_back(u);
        } else {
          tasks_.push_back({Op::Mandatory, id, 0, 0, node.min});
          tasks_.push_back({Op::OptionalStep, id, next, 0, node.max - node.min});
          vals_.push_back(next);
        }
        break;
    }
  }

  const Hir& hir_;
  std::vector<Template>& templates_;
  std::vector<std::int32_t>& tpl_of_;
  const std::vector<std::uint64_t>& size_;  // bytes per node: 0 for what compiles to nothing
  Nfa nfa_;
  std::vector<StateId> vals_;
  std::vector<Task> tasks_;
};

}  // namespace

base::Result<Nfa, std::string> compile_nfa(const Hir& hir, std::size_t size_limit) {
  // The bytes of each node with its operands, children before parents, as
  // the builder below will spend them. A repetition whose operand compiles
  // to nothing compiles to nothing itself.
  const SizeBound bound = size_bound(size_limit);
  std::vector<Template> templates;
  std::vector<std::int32_t> tpl_of(hir.nodes.size(), -1);
  std::vector<std::uint64_t> size(hir.nodes.size(), 0);
  // Equal code-point classes share one template: built once, copied per use.
  std::map<std::vector<CodepointRange>, std::int32_t> unicode_templates;
  for (std::size_t i = 0; i < hir.nodes.size(); ++i) {
    const Node& node = hir.nodes[i];
    std::uint64_t template_bytes = 0;
    if (node.kind == NodeKind::ClassBytes) {
      tpl_of[i] = static_cast<std::int32_t>(templates.size());
      templates.push_back(class_template(node));
      template_bytes = templates.back().size_bytes();
    } else if (node.kind == NodeKind::ClassUnicode) {
      auto [it, inserted] =
          unicode_templates.emplace(node.codepoints, static_cast<std::int32_t>(templates.size()));
      if (inserted) templates.push_back(class_template(node));
      tpl_of[i] = it->second;
      template_bytes = templates[static_cast<std::size_t>(it->second)].size_bytes();
    }
    std::uint64_t s = 0;
    if (node.kind != NodeKind::Repeat || size[node.children[0]] != 0) {
      s = own_bytes(node, template_bytes, bound);
      const std::uint64_t copies = node_copies(node);
      for (NodeId c : node.children) s = bound.add(s, bound.mul(copies, size[c]));
    }
    size[i] = s;
  }
  std::uint64_t total = hir.nodes.empty() ? 0 : size[hir.root];
  total = bound.add(total, NFA_FIXED_BYTES);
  if (total > size_limit) return base::fail(size_limit_message(size_limit));
  if (hir.nodes.empty()) {
    Hir empty;
    empty.add(Node{});
    std::vector<std::uint64_t> no_size(1, 0);
    return Builder(empty, templates, tpl_of, no_size).build();
  }
  return Builder(hir, templates, tpl_of, size).build();
}

}  // namespace sidecar::regex
