/*
 * Turns an agent task state into ordered JSON and keeps one shared error, which Load creates ahead
 * of use so callers get the same object.
 */
#include "api-client/hosts.hpp"

#include "core/nodestructor/nodestructor.hpp"

namespace apiclient {

nlohmann::ordered_json ToJSON(const AgentTaskStatus& s) {
  nlohmann::ordered_json j;
  j["name"] = s.Name;
  j["status"] = s.Status;
  j["event"] = s.Event;
  j["ts"] = s.Ts;
  return j;
}

const result::Error& errEmptyHostType() {
  static const nodestructor::NoDestructor<result::Error> err(result::Error::New("empty host type"));
  return *err;
}

void Load() { errEmptyHostType(); }

}  // namespace apiclient
