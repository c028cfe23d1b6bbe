/*
 * Builds one process-wide map on first use and hands out references to it.
 */
#include "agents/checkin/checkin.hpp"

#include "core/nodestructor/nodestructor.hpp"

namespace checkin {

TaskStatuses& taskStatuses() {
  static nodestructor::NoDestructor<TaskStatuses> table;
  return *table;
}

void Load() { taskStatuses(); }

}  // namespace checkin
