/*
 * Has the reader scan the whole content, then checks the root's kind and renders its members one
 * at a time. Members are added only after the checks, so an error comes with an empty table.
 */
#include "config/jsontext.hpp"

#include <string>

#include "config/jsonreader.hpp"

namespace config {
namespace {

using json::Node;

const char* kindName(Node::Kind kind) {
  switch (kind) {
    case Node::kString: return "string";
    case Node::kNumber: return "number";
    case Node::kBool: return "bool";
    case Node::kArray: return "array";
    // kNull falls here too, but the caller has returned by then.
    default: return "object";
  }
}

}  // namespace

result::Result<std::map<std::string, std::string>> decodeJsonOptions(std::string_view content) {
  result::Result<std::map<std::string, std::string>> out;
  json::Reader reader(content);
  std::uint32_t root = 0;
  if (auto err = reader.run(&root)) {
    out.err = err;
    return out;
  }
  const auto& nodes = reader.nodes();
  const Node& top = nodes[root];
  if (top.kind == Node::kNull) return out;
  if (top.kind != Node::kObject) {
    out.err = result::Error::New(std::string("json: cannot unmarshal ") + kindName(top.kind) +
                                 " into object");
    return out;
  }
  // Comes after the kind check: `[1e400]` is reported as an array, not as a number out of range.
  if (reader.numberError()) {
    out.err = reader.numberError();
    return out;
  }
  // Members are sorted and unique already.
  for (std::uint32_t kid : top.kids) {
    std::string text;
    json::render(nodes, kid, text);
    out.value.emplace(nodes[kid].key, std::move(text));
  }
  return out;
}

}  // namespace config
