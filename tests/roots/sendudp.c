/* sendudp: sends one UDP datagram per argument to 127.0.0.1:PORT, for the
 * tests that capture inside a virtual machine holding no Python.
 *
 *   sendudp PORT PAYLOAD...
 *
 * Each PAYLOAD is sent as it stands (its bytes, without the terminating
 * NUL), in order, from one socket. Linked statically. Any failure is one
 * line on standard error and status 1.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: sendudp PORT PAYLOAD...\n");
    return 1;
  }
  char* end;
  long port = strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 1 || port > 65535) {
    fprintf(stderr, "sendudp: not a port: %s\n", argv[1]);
    return 1;
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    fprintf(stderr, "sendudp: socket: %s\n", strerror(errno));
    return 1;
  }
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 2; i < argc; i++) {
    size_t n = strlen(argv[i]);
    if (sendto(s, argv[i], n, 0, (struct sockaddr*)&to, sizeof to) != (ssize_t)n) {
      fprintf(stderr, "sendudp: sendto: %s\n", strerror(errno));
      return 1;
    }
  }
  close(s);
  return 0;
}
