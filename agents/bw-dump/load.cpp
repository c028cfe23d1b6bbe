// The load sequence of bw-dump, in one place. Every module's load-time work
// runs here once, on the initialising thread, each to its end before the
// next begins; the executable calls it before main. No module does work in a static initialiser of
// its own, so this list is the whole order.
#include "agents/bw-dump/load.hpp"

#include "agents/bw-dump/bw-dump.hpp"
#include "agents/bw-dump/client/client.hpp"
#include "agents/bw-dump/signals.hpp"
#include "agents/bw-dump/stdfds.hpp"
#include "agents/checkin/checkin.hpp"
#include "agents/common/common.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"
#include "agents/proto/tcp/sniffer/sniffer.hpp"
#include "agents/sys/os.hpp"
#include "agents/sys/ps/ps_linux.hpp"
#include "api-client/hosts.hpp"
#include "core/caps/caps.hpp"
#include "core/staticexe/staticexe.hpp"
#include "core/uptime/uptime.hpp"
#include "log/log.hpp"

namespace bwdump {

void LoadAll() {
  caps::Load();                     // first, before any thread: capabilities only permitted
  LoadStandardDescriptors();        // 0, 1 and 2 open before anything opens a descriptor
  signals::IgnoreProfilingTimer();  // a stray profiling timer ends nothing
  staticexe::Load();                // a static executable: built-in name services only
  logging::Load();                  // level 4, empty prefix, date and time on
  pkt::Load();                      // the packet module's two tables
  uptime::Load();                   // starts the seconds counter
  apiclient::Load();                // fixed values of api-client, checkin and sys
  checkin::Load();
  sys::Load();
  ps::Load();       // process probes: host names, namespaces, /proc probes
  common::Load();   // host sets, identifiers, resolver and its flush
  sniffer::Load();  // the capture library's read-timeout floor
  client::Load();   // the driver's own step: its executable path...
  StampVersion();   // ...and the version texts, last
}

}  // namespace bwdump
