// The build description stamped in when the program is built.
#pragma once

namespace bwdump {

// "# Built <time> with <compiler> <target> (dynamic) at <revision>".
extern const char* const kBuildDescription;

}  // namespace bwdump
