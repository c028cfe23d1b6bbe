/*
 * Walks the tree depth first with a stack of its own, one step per open container, so nesting
 * depth costs heap and not call stack.
 */
#include <string>
#include <vector>

#include "config/jsonreader.hpp"

namespace config::json {

void render(const std::deque<Node>& nodes, std::uint32_t root, std::string& out) {
  struct Step {
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Step> stack;
  auto enter = [&](std::uint32_t index) {
    const Node& n = nodes[index];
    if (n.kind != Node::kArray && n.kind != Node::kObject) {
      out += n.text;
      return;
    }
    out += n.kind == Node::kArray ? "[" : "map[";
    stack.push_back({index, 0});
  };
  enter(root);
  while (!stack.empty()) {
    Step& top = stack.back();
    const Node& n = nodes[top.node];
    // An empty container also ends here: `[]` gets "[" from enter and "]" on the first pass, with
    // no blank between.
    if (top.next == n.kids.size()) {
      out += ']';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ' ';
    std::uint32_t child = n.kids[top.next++];
    if (n.kind == Node::kObject) {
      out += nodes[child].key;
      out += ':';
    }
    enter(child);  // may grow `stack`: `top` is not used after this
  }
}

}  // namespace config::json
