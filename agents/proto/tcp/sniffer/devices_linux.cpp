// Linux specifics of the opener: captures are opened through the support
// library's network-namespace hook.
#include "agents/proto/tcp/sniffer/sniffer.hpp"
#include "agents/sys/ps/bindings_linux.hpp"

namespace sniffer {

std::function<void()> enterCaptureNamespace() { return ps::SetDefaultNetNamespace(); }

}  // namespace sniffer
