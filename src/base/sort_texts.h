// Sorting by text where the texts share a long beginning: the paths of one
// search all start with its target's path, and comparing those bytes again
// in every comparison is most of a sort's time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace sidecar::base {

// Sorts `items` by the text `text_of(item)` returns, bytes compared as
// unsigned, a text that is a prefix of another first. Not stable.
template <typename T, typename TextOf>
void sort_by_text(std::vector<T>& items, TextOf text_of) {
  if (items.size() < 2) return;
  const std::string_view first = text_of(items.front());
  std::size_t common = first.size();
  for (const T& item : items) {
    const std::string_view text = text_of(item);
    const std::size_t limit = std::min(common, text.size());
    common = static_cast<std::size_t>(std::mismatch(first.begin(), first.begin() + limit, text.begin()).first -
                                      first.begin());
  }
  // Every text is at least `common` long and starts with the same bytes.
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return text_of(a).substr(common) < text_of(b).substr(common);
  });
}

}  // namespace sidecar::base
