#include "agents/proto/pcap/pcap_api.hpp"

#include <fcntl.h>
#include <stdio_ext.h>

#include "core/nodestructor/nodestructor.hpp"

namespace bwpcap {

pcap_t* LibpcapApi::create(const char* device, char* errbuf) { return pcap_create(device, errbuf); }
int LibpcapApi::set_buffer_size(pcap_t* p, int bytes) { return pcap_set_buffer_size(p, bytes); }
int LibpcapApi::set_snaplen(pcap_t* p, int snaplen) { return pcap_set_snaplen(p, snaplen); }
int LibpcapApi::set_promisc(pcap_t* p, int on) { return pcap_set_promisc(p, on); }
int LibpcapApi::set_timeout(pcap_t* p, int ms) { return pcap_set_timeout(p, ms); }
int LibpcapApi::activate(pcap_t* p) { return pcap_activate(p); }
int LibpcapApi::datalink(pcap_t* p) { return pcap_datalink(p); }
const char* LibpcapApi::geterr(pcap_t* p) { return pcap_geterr(p); }
int LibpcapApi::compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
                        bpf_u_int32 netmask) {
  return pcap_compile(p, program, expression, optimize, netmask);
}
int LibpcapApi::setfilter(pcap_t* p, bpf_program* program) { return pcap_setfilter(p, program); }
void LibpcapApi::freecode(bpf_program* program) { pcap_freecode(program); }
pcap_dumper_t* LibpcapApi::dump_fopen(pcap_t* p, std::FILE* stream) {
  return pcap_dump_fopen(p, stream);
}
void LibpcapApi::dump(pcap_dumper_t* writer, const pcap_pkthdr* header, const u_char* bytes) {
  pcap_dump(reinterpret_cast<u_char*>(writer), header, bytes);
}
int LibpcapApi::dump_flush(pcap_dumper_t* writer) { return pcap_dump_flush(writer); }
int LibpcapApi::dispatch(pcap_t* p, int count, pcap_handler callback, u_char* user) {
  return pcap_dispatch(p, count, callback, user);
}
bool LibpcapApi::offline(pcap_t* p) { return pcap_file(p) != nullptr; }
void LibpcapApi::breakloop(pcap_t* p) { pcap_breakloop(p); }
int LibpcapApi::stats(pcap_t* p, pcap_stat* counts) { return pcap_stats(p, counts); }
void LibpcapApi::close(pcap_t* p) { pcap_close(p); }
int LibpcapApi::fcntl_getfl(int fd) { return ::fcntl(fd, F_GETFL); }
int LibpcapApi::fcntl_setfl(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
std::FILE* LibpcapApi::fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }
void LibpcapApi::lock_by_caller(std::FILE* stream) { __fsetlocking(stream, FSETLOCKING_BYCALLER); }
int LibpcapApi::setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) {
  return std::setvbuf(stream, buffer, mode, size);
}
int LibpcapApi::fflush(std::FILE* stream) { return std::fflush(stream); }

Api& RealApi() {
  static nodestructor::NoDestructor<LibpcapApi> api;
  return *api;
}

}  // namespace bwpcap
