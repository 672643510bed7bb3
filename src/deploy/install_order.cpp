// OrderApps: dependency closure, phase order and a depth-first walk that breaks cycles.
#include "deploy/install_order.h"

#include <algorithm>
#include <unordered_map>

namespace olvenk::deploy {
namespace {

// One application of the closure. IDs point into ids and into the applications' dependency
// lists, which outlive the call.
struct Node {
  const std::string* id;
  const model::App* app;          // nullptr: not in the library
  std::vector<std::size_t> deps;  // existing dependencies, sorted by raw phase
};

}  // namespace

std::vector<std::string> OrderApps(const std::vector<std::string>& ids, const AppIndex& apps) {
  // 1. The given IDs, then every dependency of an existing application, breadth first.
  std::vector<Node> nodes;
  std::unordered_map<std::string_view, std::size_t> slot;
  nodes.reserve(ids.size());
  slot.reserve(ids.size() * 2);
  auto enlist = [&](const std::string& id, const model::App* app) {
    auto [it, fresh] = slot.try_emplace(id, nodes.size());
    if (fresh) nodes.push_back({&id, app, {}});
    return it->second;
  };
  for (const auto& id : ids) {
    auto it = apps.find(id);
    enlist(id, it == apps.end() ? nullptr : &it->second);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].app) continue;
    std::vector<std::size_t> deps;
    for (const auto& dep : nodes[i].app->Dependencies) {
      auto it = apps.find(dep);
      if (it != apps.end()) deps.push_back(enlist(dep, &it->second));
    }
    std::stable_sort(deps.begin(), deps.end(),
                     [&](std::size_t a, std::size_t b) { return nodes[a].app->Phase < nodes[b].app->Phase; });
    nodes[i].deps = std::move(deps);
  }

  // 2. Phase order; an unset phase (0) sits between 1 and 3.
  std::vector<std::size_t> byPhase(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) byPhase[i] = i;
  auto phase = [&](std::size_t i) {
    std::int64_t p = nodes[i].app ? nodes[i].app->Phase : 0;
    return p == 0 ? 2 : p;
  };
  std::stable_sort(byPhase.begin(), byPhase.end(), [&](std::size_t a, std::size_t b) { return phase(a) < phase(b); });

  // 3. Depth first, each application after its dependencies. An explicit stack keeps a long
  // dependency chain off the call stack. An ID in progress or finished is not visited again,
  // which is what breaks a cycle; IDs of missing applications are never visited.
  std::vector<bool> visited(nodes.size());
  std::vector<std::string> out;
  out.reserve(nodes.size());
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next dependency
  auto enter = [&](std::size_t n) {
    if (!nodes[n].app || visited[n]) return;
    visited[n] = true;
    stack.emplace_back(n, 0);
  };
  for (std::size_t start : byPhase) {
    enter(start);
    while (!stack.empty()) {
      auto& [n, next] = stack.back();
      if (next < nodes[n].deps.size()) {
        enter(nodes[n].deps[next++]);  // may grow the stack: n and next are not used after this
        continue;
      }
      out.push_back(*nodes[n].id);
      stack.pop_back();
    }
  }
  return out;
}

}  // namespace olvenk::deploy
