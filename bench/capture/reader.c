// Savefile stream counter for the capture benchmark: reads a pcap savefile
// from standard input, as a capturer writes it into a pipe, and counts the
// complete records and bytes, checking the stream's structure as it goes.
//
//   reader [-s FRAME_BYTES] [-p UDP_PORT]
//
// A record "matches" when its wire length is FRAME_BYTES (when given) and its
// frame is IPv4 UDP to UDP_PORT (when given; needs the caplen to cover it).
// Lines on standard output, for the driver to follow while the stream runs:
//   header <CLOCK_MONOTONIC ns when the 24-byte header had arrived>
//   count <records> <matching>        (at most every 50 ms, and when idle)
//   end <records> <matching> <bytes> <leftover> <valid> <first_error>
// leftover is the byte count of an incomplete last record; valid is 1 when the
// stream was a well-formed savefile up to its last complete record.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kChunk = 1 << 20, kMaxRecord = 16 + 262144 };

static uint64_t nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static uint32_t rd32(const unsigned char* p, int swap) {
  uint32_t v;
  memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}

int main(int argc, char** argv) {
  long frame = -1, port = -1;
  int opt;
  while ((opt = getopt(argc, argv, "s:p:")) != -1) {
    switch (opt) {
      case 's': frame = strtol(optarg, NULL, 10); break;
      case 'p': port = strtol(optarg, NULL, 10); break;
      default: fprintf(stderr, "usage: reader [-s FRAME_BYTES] [-p UDP_PORT]\n"); return 2;
    }
  }
  setvbuf(stdout, NULL, _IOLBF, 0);

  // Unparsed bytes stay at the front of buf; a chunk is appended after them.
  unsigned char* buf = malloc((size_t)kChunk + kMaxRecord);
  if (buf == NULL) return 1;
  size_t have = 0;
  int gotHeader = 0, swap = 0, valid = 1;
  uint32_t snaplen = 0;
  const char* firstError = "-";
  unsigned long long records = 0, matching = 0, bytes = 0, lastShown = ~0ULL;
  uint64_t lastReport = 0;

  for (;;) {
    struct pollfd pfd = {0, POLLIN, 0};
    const int ready = poll(&pfd, 1, 50);
    const uint64_t now = nowNs();
    if (ready == 0 || now - lastReport >= 50000000u) {
      if (records != lastShown) {
        printf("count %llu %llu\n", records, matching);
        lastShown = records;
      }
      lastReport = now;
    }
    if (ready <= 0) continue;

    const ssize_t n = read(0, buf + have, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += (size_t)n;
    bytes += (unsigned long long)n;

    size_t off = 0;
    if (!gotHeader) {
      if (have < 24) continue;
      printf("header %llu\n", (unsigned long long)nowNs());
      const uint32_t magic = rd32(buf, 0);
      if (magic == 0xA1B2C3D4u || magic == 0xA1B23C4Du) {
        swap = 0;
      } else if (magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u) {
        swap = 1;
      } else {
        valid = 0;
        firstError = "bad-magic";
        break;
      }
      snaplen = rd32(buf + 16, swap);
      gotHeader = 1;
      off = 24;
    }
    while (valid && have - off >= 16) {
      const unsigned char* r = buf + off;
      const uint32_t caplen = rd32(r + 8, swap), wirelen = rd32(r + 12, swap);
      if (caplen > wirelen || caplen > snaplen || caplen + 16 > kMaxRecord ||
          rd32(r + 4, swap) >= 1000000000u) {
        valid = 0;
        firstError = "bad-record-header";
        break;
      }
      if (have - off < 16 + (size_t)caplen) break;
      const unsigned char* f = r + 16;
      int match = frame < 0 || (long)wirelen == frame;
      if (match && port >= 0) {
        // Ethernet, IPv4, UDP, destination port.
        match = caplen >= 14 + 20 + 8 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 17;
        if (match) {
          const size_t ihl = (size_t)(f[14] & 0x0F) * 4;
          match = caplen >= 14 + ihl + 8 && ((long)f[14 + ihl + 2] << 8 | f[14 + ihl + 3]) == port;
        }
      }
      records++;
      matching += (unsigned long long)match;
      off += 16 + caplen;
    }
    if (!valid) break;
    memmove(buf, buf + off, have - off);
    have -= off;
  }
  // Drain what is left so the writer never sees a closed pipe because of us.
  while (!valid && read(0, buf, kChunk) > 0) {
  }
  if (!gotHeader && valid) firstError = "no-header";
  printf("end %llu %llu %llu %zu %d %s\n", records, matching, bytes, have, valid && gotHeader,
         firstError);
  free(buf);
  return 0;
}
