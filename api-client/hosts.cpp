#include "api-client/hosts.hpp"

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
  // Never destroyed, so it stays valid for threads still running at exit.
  static const result::Error* err = new result::Error(result::Error::New("empty host type"));
  return *err;
}

void Load() { errEmptyHostType(); }

}  // namespace apiclient
