// Signal delivery into a queue for the capture run: every catchable signal
// but the profiling timer, the fault signals and 32/33 is caught, and the
// first one is handed to whoever waits.
#pragma once

#include <string>

#include "core/result/result.hpp"

namespace signals {

// Whether `sig` is one the run subscribes to.
bool IsRelayed(int sig);

// The description shown in the "signal: %s" line ("interrupt", "hangup",
// ..., "signal 34" for real-time signals); empty for signals not relayed.
std::string Description(int sig);

// Installs handlers for every relayed signal. From then on none of them has
// its default effect. The first signal is queued; later ones are dropped.
// Handlers run on whatever thread the kernel picks, so threads that exist
// before this call are covered too. Fails with the system's reason when the
// queue could not be made or a handler could not be installed.
result::Error Subscribe();

// Blocks until a signal has been queued by the handlers; returns its number,
// or 0 when Release came first.
int Wait();

// Ends a Wait that no signal has ended yet: takes the queue's one place, so
// any later signal is dropped. Does nothing once a signal was queued.
void Release();

// Where the capture run takes its signals from; tests deliver their own.
class Source {
 public:
  virtual ~Source() = default;
  // Sets the broken-pipe signal to be ignored (until Subscribe catches it).
  virtual void IgnoreBrokenPipe() = 0;
  // As Subscribe, Wait and Release above.
  virtual result::Error Subscribe() = 0;
  virtual int Wait() = 0;
  virtual void Release() = 0;
};

// The process's signals through the functions above. Never destroyed.
Source& RealSource();

// Load-time step: the profiling timer is ignored, as by any program that is
// not profiling itself, so a stray one neither stops nor ends a capture. The
// fault signals keep their default effect.
void IgnoreProfilingTimer();

}  // namespace signals
