// Not shared helpers, whatever the name: the support library's load-time services.
// Load work of the common module.
#pragma once

namespace common {

// Once: compiles the host:port pattern, makes the host sets and the request
// queue, computes the identifiers, flushes the resolver cache (starting its
// 30-minute sleeper) and starts the resolver task. Later calls do nothing.
void Load();

}  // namespace common
