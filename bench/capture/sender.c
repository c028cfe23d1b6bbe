// UDP frame generator for the capture benchmark: sends a given number of UDP
// datagrams to 127.0.0.1 at a paced rate (or as fast as it can) and prints how
// many it sent. Run it inside a private network namespace; it never sends
// anywhere but 127.0.0.1.
//
//   sender -s FRAME_BYTES -n COUNT [-r PPS] [-p PORT] [-b BATCH]
//
// FRAME_BYTES is the Ethernet frame size as a capture on `lo` sees it
// (14-byte Ethernet + 20-byte IPv4 + 8-byte UDP header + payload), so
// 64 gives a 22-byte payload and 1514 a 1472-byte one. PPS 0 (the default)
// sends at the maximum. Output, one line on standard output:
//   sent=<n> seconds=<elapsed> pps=<achieved>
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kHeaderBytes = 14 + 20 + 8, kMaxBatch = 256 };

static uint64_t nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void sleepUntil(uint64_t ns) {
  struct timespec ts = {(time_t)(ns / 1000000000u), (long)(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
  }
}

static void usage(void) {
  fprintf(stderr, "usage: sender -s FRAME_BYTES -n COUNT [-r PPS] [-p PORT] [-b BATCH]\n");
  exit(2);
}

int main(int argc, char** argv) {
  long frame = 0, count = 0, rate = 0, port = 9999, batchMax = 64;
  int opt;
  while ((opt = getopt(argc, argv, "s:n:r:p:b:")) != -1) {
    switch (opt) {
      case 's': frame = strtol(optarg, NULL, 10); break;
      case 'n': count = strtol(optarg, NULL, 10); break;
      case 'r': rate = strtol(optarg, NULL, 10); break;
      case 'p': port = strtol(optarg, NULL, 10); break;
      case 'b': batchMax = strtol(optarg, NULL, 10); break;
      default: usage();
    }
  }
  if (frame < kHeaderBytes || frame > 65000 || count <= 0 || rate < 0 || port <= 0 ||
      port > 65535 || batchMax <= 0 || batchMax > kMaxBatch)
    usage();
  const size_t payloadLen = (size_t)(frame - kHeaderBytes);

  struct sockaddr_in dst;
  memset(&dst, 0, sizeof dst);
  dst.sin_family = AF_INET;
  dst.sin_port = htons((uint16_t)port);
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // A socket bound to the destination that is never read: datagrams end in
  // its full queue instead of drawing ICMP port-unreachable replies.
  int sink = socket(AF_INET, SOCK_DGRAM, 0);
  if (sink < 0 || bind(sink, (struct sockaddr*)&dst, sizeof dst) != 0) {
    perror("sender: sink socket");
    return 1;
  }
  int tiny = 1;
  setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&dst, sizeof dst) != 0) {
    perror("sender: socket");
    return 1;
  }
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // Paced sleeps should end close to their deadline.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  unsigned char* payload = calloc(1, payloadLen + 1);
  if (payload == NULL) return 1;
  memset(payload, 'x', payloadLen);
  struct iovec iov = {payload, payloadLen};
  struct mmsghdr msgs[kMaxBatch];
  memset(msgs, 0, sizeof msgs);
  for (int i = 0; i < kMaxBatch; i++) {
    msgs[i].msg_hdr.msg_iov = &iov;
    msgs[i].msg_hdr.msg_iovlen = 1;
  }

  // Paced mode sleeps at least this long between sends, so packets go out in
  // small bursts rather than the process spinning on the clock.
  const uint64_t minGapNs = 50000;
  long sent = 0, errors = 0;
  const uint64_t start = nowNs();
  while (sent < count) {
    long want = count - sent;
    if (rate > 0) {
      const uint64_t elapsed = nowNs() - start;
      long due = (long)((double)elapsed * (double)rate / 1e9) - sent + 1;
      if (due <= 0) {
        uint64_t next = start + (uint64_t)((double)(sent)*1e9 / (double)rate);
        const uint64_t floor = nowNs() + minGapNs;
        sleepUntil(next > floor ? next : floor);
        continue;
      }
      if (due < want) want = due;
    }
    if (want > batchMax) want = batchMax;
    const int n = sendmmsg(fd, msgs, (unsigned)want, 0);
    if (n < 0) {
      // A full send queue or a transient error: count it and try again.
      if (++errors > 1000000) {
        perror("sender: sendmmsg");
        break;
      }
      continue;
    }
    sent += n;
  }
  const double seconds = (double)(nowNs() - start) / 1e9;
  printf("sent=%ld seconds=%.6f pps=%.0f errors=%ld\n", sent, seconds,
         seconds > 0 ? (double)sent / seconds : 0.0, errors);
  free(payload);
  close(fd);
  close(sink);
  return sent == count ? 0 : 1;
}
