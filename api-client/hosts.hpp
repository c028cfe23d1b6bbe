// No client here, whatever the folder's name: fixed values the support library loads.
// Agent task states as the API exchanges them, and the module's fixed
// error value.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result/result.hpp"

namespace apiclient {

// The state of one agent task.
struct AgentTaskStatus {
  std::string Name;
  std::string Status;
  std::string Event;
  std::uint32_t Ts = 0;

  friend bool operator==(const AgentTaskStatus&, const AgentTaskStatus&) = default;
};

// The JSON form: {"name", "status", "event", "ts"} in that order.
nlohmann::ordered_json ToJSON(const AgentTaskStatus& s);

// The error "empty host type".
const result::Error& errEmptyHostType();

// Creates the module's fixed values.
void Load();

}  // namespace apiclient
