#include "agents/checkin/checkin.hpp"

namespace checkin {

TaskStatuses& taskStatuses() {
  // Never destroyed, so it stays valid for threads still running at exit.
  static TaskStatuses* table = new TaskStatuses;
  return *table;
}

void Load() { taskStatuses(); }

}  // namespace checkin
