// libpcap's declarations, for every file of the project that needs them.
//
// libpcap declares its capture type as `struct pcap` at global scope, and a
// class and a namespace can't share a name there; that is why the capture
// library's namespace is bwpcap and no namespace of this project is pcap.
#pragma once

#include <pcap/pcap.h>
