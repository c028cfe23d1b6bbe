// The build description stamped in when the program is built.
#pragma once

namespace bwdump {

// "# Built <time> with <compiler> <target> (<linkage>) at <revision>", the
// linkage being "static" for a static executable and "dynamic" otherwise.
extern const char* const kBuildDescription;

}  // namespace bwdump
