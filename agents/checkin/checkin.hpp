// Check-in state of the agent: the table of agent task states.
#pragma once

#include <string>
#include <unordered_map>

#include "api-client/hosts.hpp"

namespace checkin {

using TaskStatuses = std::unordered_map<std::string, apiclient::AgentTaskStatus>;

// The table of task states by task name; empty after load. Not locked: a
// user that shares it between threads brings its own lock.
TaskStatuses& taskStatuses();

// Creates the empty table.
void Load();

}  // namespace checkin
