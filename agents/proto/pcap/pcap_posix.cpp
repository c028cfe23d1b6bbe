// Savefile output: the descriptor in blocking mode, a buffered stdio stream
// on it, and libpcap's writer, flushed once per batch of packets.
#include <fcntl.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "agents/proto/pcap/pcap.hpp"

namespace bwpcap {
namespace {

// The stream's buffer: a pipe's default capacity. A quiet batch reaches the
// descriptor in one write at the batch's end; a busy one in writes of this
// size, each of which a pipe takes whole once its reader has caught up. A
// larger buffer writes no faster into a pipe but keeps more memory resident.
constexpr std::size_t kWriterBufferSize = 64 * 1024;

// Stream buffers live as long as the process: the streams they serve are
// never closed. The list keeps them reachable.
struct WriterBuffer {
  WriterBuffer* next;
  char bytes[kWriterBufferSize];
};
constinit std::atomic<WriterBuffer*> writerBuffers{nullptr};

// A new stream buffer, or null without memory.
char* newWriterBuffer() {
  auto* block = new (std::nothrow) WriterBuffer;
  if (block == nullptr) return nullptr;
  block->next = writerBuffers.load();
  while (!writerBuffers.compare_exchange_weak(block->next, block)) {
  }
  return block->bytes;
}

// What the per-packet callback needs; lives on do_dump's stack.
struct DumpTarget {
  Libpcap& api;
  pcap_dumper_t* writer;
};

// Per packet: one copy into the stream's buffer, nothing else.
void dumpPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto* target = reinterpret_cast<DumpTarget*>(user);
  target->api.dump(target->writer, header, bytes);
}

result::Result<pcap_dumper_t*> fail(std::string text) {
  return {nullptr, result::Error::New(std::move(text))};
}

}  // namespace

int setnonblock_fd(int fd, int nonblock, Libpcap& api) {
  int flags = api.fcntl_getfl(fd);
  if (flags == -1) return -1;
  flags = nonblock != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (api.fcntl_setfl(fd, flags) == -1) return -1;
  return 0;
}

void do_dump(pcap_t* capture, pcap_dumper_t* writer, Libpcap& api) {
  DumpTarget target{api, writer};
  for (;;) {
    const int n = api.dispatch(capture, -1, dumpPacket, reinterpret_cast<u_char*>(&target));
    // Every batch goes out before libpcap waits for the next one, so a
    // record is never held back while the capture is idle or after it ends.
    api.dump_flush(writer);
    // The same ends as pcap_loop: a stop request or an error on a live
    // capture, and also the end of a savefile being read.
    if (n < 0 || (n == 0 && api.offline(capture))) return;
  }
}

result::Result<pcap_dumper_t*> Pcap::DumpFopen(int fd) {
  Libpcap& sys = api();
  const std::string mode = "wb";

  if (setnonblock_fd(fd, 0, sys) < 0) return fail("setnonblock_fd(1) failed");

  std::FILE* stream = sys.fdopen(fd, mode.c_str());
  if (stream == nullptr) return fail("fdopen failed");
  // Only the capture loop's thread writes to the stream (the header here on
  // the same thread, before the loop), so stdio need not lock it on each of
  // the calls libpcap makes per record: with other threads alive in the
  // process it otherwise would.
  sys.lock_by_caller(stream);

  // The buffer is set before the stream's first use, as stdio requires; its
  // status is reported in its turn below. Without memory stdio picks a
  // buffer of its own.
  char* buffer = newWriterBuffer();
  const int vbuf = sys.setvbuf(stream, buffer, _IOFBF, kWriterBufferSize);

  pcap_dumper_t* writer = sys.dump_fopen(capture(), stream);
  if (writer == nullptr) return fail("pcap_dump_fopen failed");

  // The header must be on the descriptor now, not in the buffer. When it
  // can't be written there (a closed pipe, say), the writer is as good as
  // not made, as with an unbuffered stream.
  if (sys.fflush(stream) != 0) return fail("pcap_dump_fopen failed");
  if (vbuf != 0) return fail("setvbuf failed");

  if (setnonblock_fd(fd, 0, sys) < 0) return fail("setnonblock_fd(2) failed");

  datalinkType = Datalink();
  if (datalinkType < 0) {
    const std::int32_t dlt = datalinkType;
    Close();
    return fail(fmt::format("invalid DLT {}", dlt));
  }
  return {writer, {}};
}

void Pcap::Dump(pcap_dumper_t* writer) {
  pcap_t* p = capture();
  if (p == nullptr) return;
  do_dump(p, writer, api());
}

}  // namespace bwpcap
