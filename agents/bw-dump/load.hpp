// The load sequence: every module's load-time work, in order, once.
#pragma once

namespace bwdump {

// Runs the whole load sequence. The executable runs it before main.
void LoadAll();

}  // namespace bwdump
