// Which nodes of a form its root reaches, for the passes over a form that
// must skip what is no part of it: nodes a {0} left behind, or that a
// rewrite stopped using.
#pragma once

#include <cstddef>
#include <vector>

#include "regex/hir.h"

namespace sidecar::regex {

// One flag per node, set for the root and every node below it; nodes after
// the root are never reached. Empty for an empty form. Children precede
// their parents, so one backward pass marks them all.
inline std::vector<bool> reachable_nodes(const Hir& hir) {
  std::vector<bool> reachable(hir.nodes.size(), false);
  if (hir.nodes.empty()) return reachable;
  reachable[hir.root] = true;
  for (std::size_t i = hir.root + 1; i-- > 0;) {
    if (!reachable[i]) continue;
    for (NodeId child : hir.nodes[i].children) reachable[child] = true;
  }
  return reachable;
}

}  // namespace sidecar::regex
