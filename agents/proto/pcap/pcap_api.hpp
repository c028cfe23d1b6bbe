// The seam between the capture handle and the platform: one call per libpcap
// function the handle uses, plus the few system-library calls under the
// savefile writer. Tests substitute their own implementation.
#pragma once

#include <cstddef>
#include <cstdio>

#include "agents/proto/pcap/libpcap.hpp"

namespace bwpcap {

class Libpcap {
 public:
  virtual ~Libpcap() = default;

  // libpcap, with libpcap's arguments and results.
  virtual pcap_t* create(const char* device, char* errbuf) = 0;
  virtual int set_buffer_size(pcap_t* p, int bytes) = 0;
  virtual int set_snaplen(pcap_t* p, int snaplen) = 0;
  virtual int set_promisc(pcap_t* p, int on) = 0;
  virtual int set_timeout(pcap_t* p, int ms) = 0;
  virtual int activate(pcap_t* p) = 0;
  virtual int datalink(pcap_t* p) = 0;
  virtual const char* geterr(pcap_t* p) = 0;
  virtual int compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
                      bpf_u_int32 netmask) = 0;
  virtual int setfilter(pcap_t* p, bpf_program* program) = 0;
  virtual void freecode(bpf_program* program) = 0;
  virtual pcap_dumper_t* dump_fopen(pcap_t* p, std::FILE* stream) = 0;
  virtual void dump(pcap_dumper_t* writer, const pcap_pkthdr* header, const u_char* bytes) = 0;
  virtual int dump_flush(pcap_dumper_t* writer) = 0;
  virtual int dispatch(pcap_t* p, int count, pcap_handler callback, u_char* user) = 0;
  // True when the capture reads a savefile (pcap_file is not null).
  virtual bool offline(pcap_t* p) = 0;
  virtual void breakloop(pcap_t* p) = 0;
  virtual int stats(pcap_t* p, pcap_stat* counts) = 0;
  virtual void close(pcap_t* p) = 0;

  // System library: fcntl F_GETFL / F_SETFL, fdopen, setvbuf, fflush, and
  // __fsetlocking(FSETLOCKING_BYCALLER): from then on stdio takes no lock of
  // its own on the stream, which only one thread may use.
  virtual int fcntl_getfl(int fd) = 0;
  virtual int fcntl_setfl(int fd, int flags) = 0;
  virtual std::FILE* fdopen(int fd, const char* mode) = 0;
  virtual void lock_by_caller(std::FILE* stream) = 0;
  virtual int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) = 0;
  virtual int fflush(std::FILE* stream) = 0;
};

// The real libpcap and system library; each call is the plain C call.
class SystemLibpcap : public Libpcap {
 public:
  pcap_t* create(const char* device, char* errbuf) override;
  int set_buffer_size(pcap_t* p, int bytes) override;
  int set_snaplen(pcap_t* p, int snaplen) override;
  int set_promisc(pcap_t* p, int on) override;
  int set_timeout(pcap_t* p, int ms) override;
  int activate(pcap_t* p) override;
  int datalink(pcap_t* p) override;
  const char* geterr(pcap_t* p) override;
  int compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
              bpf_u_int32 netmask) override;
  int setfilter(pcap_t* p, bpf_program* program) override;
  void freecode(bpf_program* program) override;
  pcap_dumper_t* dump_fopen(pcap_t* p, std::FILE* stream) override;
  void dump(pcap_dumper_t* writer, const pcap_pkthdr* header, const u_char* bytes) override;
  int dump_flush(pcap_dumper_t* writer) override;
  int dispatch(pcap_t* p, int count, pcap_handler callback, u_char* user) override;
  bool offline(pcap_t* p) override;
  void breakloop(pcap_t* p) override;
  int stats(pcap_t* p, pcap_stat* counts) override;
  void close(pcap_t* p) override;
  int fcntl_getfl(int fd) override;
  int fcntl_setfl(int fd, int flags) override;
  std::FILE* fdopen(int fd, const char* mode) override;
  void lock_by_caller(std::FILE* stream) override;
  int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) override;
  int fflush(std::FILE* stream) override;
};

// The process-wide real implementation; never destroyed, so a stop request
// still running at exit can use it.
Libpcap& RealLibpcap();

}  // namespace bwpcap
