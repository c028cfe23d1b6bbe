/*
 * Passes each call straight to the libpcap, stdio or fcntl function behind it. It adds no checks,
 * state or error translation, so callers get the C libraries' own results and failure codes. One
 * instance, built on first use, serves every caller of RealLibpcap.
 */
#include "agents/proto/pcap/pcap_api.hpp"

#include <fcntl.h>
#include <stdio_ext.h>

#include "core/nodestructor/nodestructor.hpp"

namespace bwpcap {

pcap_t* SystemLibpcap::create(const char* device, char* errbuf) {
  return pcap_create(device, errbuf);
}
int SystemLibpcap::set_buffer_size(pcap_t* p, int bytes) { return pcap_set_buffer_size(p, bytes); }
int SystemLibpcap::set_snaplen(pcap_t* p, int snaplen) { return pcap_set_snaplen(p, snaplen); }
int SystemLibpcap::set_promisc(pcap_t* p, int on) { return pcap_set_promisc(p, on); }
int SystemLibpcap::set_timeout(pcap_t* p, int ms) { return pcap_set_timeout(p, ms); }
int SystemLibpcap::activate(pcap_t* p) { return pcap_activate(p); }
int SystemLibpcap::datalink(pcap_t* p) { return pcap_datalink(p); }
const char* SystemLibpcap::geterr(pcap_t* p) { return pcap_geterr(p); }
int SystemLibpcap::compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
                           bpf_u_int32 netmask) {
  return pcap_compile(p, program, expression, optimize, netmask);
}
int SystemLibpcap::setfilter(pcap_t* p, bpf_program* program) { return pcap_setfilter(p, program); }
void SystemLibpcap::freecode(bpf_program* program) { pcap_freecode(program); }
pcap_dumper_t* SystemLibpcap::dump_fopen(pcap_t* p, std::FILE* stream) {
  return pcap_dump_fopen(p, stream);
}
// pcap_dump has the shape of a pcap_handler, whose first parameter is untyped user data, so the
// writer must be cast to u_char* here.
void SystemLibpcap::dump(pcap_dumper_t* writer, const pcap_pkthdr* header, const u_char* bytes) {
  pcap_dump(reinterpret_cast<u_char*>(writer), header, bytes);
}
int SystemLibpcap::dump_flush(pcap_dumper_t* writer) { return pcap_dump_flush(writer); }
int SystemLibpcap::dispatch(pcap_t* p, int count, pcap_handler callback, u_char* user) {
  return pcap_dispatch(p, count, callback, user);
}
// pcap_file gives the savefile's stream, or null for a live capture. do_dump relies on this to
// tell the two meanings of a 0 from dispatch apart: end of file, or a read timeout.
bool SystemLibpcap::offline(pcap_t* p) { return pcap_file(p) != nullptr; }
void SystemLibpcap::breakloop(pcap_t* p) { pcap_breakloop(p); }
int SystemLibpcap::stats(pcap_t* p, pcap_stat* counts) { return pcap_stats(p, counts); }
void SystemLibpcap::close(pcap_t* p) { pcap_close(p); }
int SystemLibpcap::fcntl_getfl(int fd) { return ::fcntl(fd, F_GETFL); }
int SystemLibpcap::fcntl_setfl(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
std::FILE* SystemLibpcap::fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }
// __fsetlocking returns the previous locking mode, which is dropped.
void SystemLibpcap::lock_by_caller(std::FILE* stream) {
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
}
int SystemLibpcap::setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) {
  return std::setvbuf(stream, buffer, mode, size);
}
int SystemLibpcap::fflush(std::FILE* stream) { return std::fflush(stream); }

Libpcap& RealLibpcap() {
  // Initialisation of a function-local static is thread-safe, so concurrent first callers get the
  // same object.
  static nodestructor::NoDestructor<SystemLibpcap> api;
  return *api;
}

}  // namespace bwpcap
