// libpcap's declarations, for every file of the project that needs them.
//
// libpcap names its capture type `struct pcap` at global scope, which would
// clash with this library's namespace `pcap`; the tag is renamed while the
// header is read. `pcap_t` and every function keep their names and linkage.
// Include libpcap only through this header.
#pragma once

#ifdef lib_pcap_pcap_h
#error "<pcap/pcap.h> was included directly; include agents/proto/pcap/libpcap.hpp instead"
#endif

#define pcap bw_libpcap_capture
#include <pcap/pcap.h>
#undef pcap
