// Comparing two lists by key. Runs on the caller's thread.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

/// The items of `a` whose key no item of `b` has, and the items of `b`
/// whose key no item of `a` has. Items with equal keys count as the same,
/// whatever else differs; where one list holds a key twice, its later item
/// stands for it. Each side keeps the order of its list.
template <class A, class B, class KeyA, class KeyB>
std::pair<std::vector<A>, std::vector<B>> DiffFunc(const std::vector<A>& a, const std::vector<B>& b,
                                                   KeyA key_a, KeyB key_b) {
  auto last_of = [](const auto& items, auto& key) {
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; i < items.size(); ++i)
      last[std::string(key(items[i]))] = i;
    return last;
  };
  const auto last_a = last_of(a, key_a);
  const auto last_b = last_of(b, key_b);
  auto only = [](const auto& items, auto& key, const auto& mine, const auto& theirs) {
    std::vector<typename std::decay_t<decltype(items)>::value_type> out;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string k(key(items[i]));
      if (mine.at(k) == i && !theirs.contains(k)) out.push_back(items[i]);
    }
    return out;
  };
  return {only(a, key_a, last_a, last_b), only(b, key_b, last_b, last_a)};
}

}  // namespace quillet
