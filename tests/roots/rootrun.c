/* rootrun: starts a program inside another root file system as an
 * unprivileged user that keeps the capture capabilities, for the tests that
 * run bw-dump in a root holding nothing but the program.
 *
 *   rootrun ROOT UID GID -- PROGRAM [ARG...]
 *
 * In this order: chroot(ROOT) and chdir("/") while still root (chroot needs
 * CAP_SYS_CHROOT, which the user won't have); keep the permitted set across
 * the change of user ids; become UID:GID with GID as the only group; then
 * make CAP_NET_RAW and CAP_NET_ADMIN the only permitted, effective,
 * inheritable and ambient capabilities, so that they survive the exec of
 * PROGRAM (a path inside ROOT) as setpriv --inh-caps and --ambient-caps
 * hand them on. Linked statically: nothing of ROOT is needed to start it.
 * Any failure is one line on standard error and status 127.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static void fail(const char* what) {
  fprintf(stderr, "rootrun: %s: %s\n", what, strerror(errno));
  exit(127);
}

static unsigned long number(const char* text, const char* what) {
  char* end;
  errno = 0;
  unsigned long n = strtoul(text, &end, 10);
  if (errno != 0 || *text == '\0' || *end != '\0') {
    fprintf(stderr, "rootrun: %s is not a number: %s\n", what, text);
    exit(127);
  }
  return n;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: rootrun ROOT UID GID -- PROGRAM [ARG...]\n");
    return 127;
  }
  uid_t uid = (uid_t)number(argv[2], "UID");
  gid_t gid = (gid_t)number(argv[3], "GID");

  if (chroot(argv[1]) != 0) fail("chroot");
  if (chdir("/") != 0) fail("chdir /");
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) fail("PR_SET_KEEPCAPS");
  if (setgroups(1, &gid) != 0) fail("setgroups");
  if (setresgid(gid, gid, gid) != 0) fail("setresgid");
  if (setresuid(uid, uid, uid) != 0) fail("setresuid");

  const unsigned keep = (1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN);
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2];
  memset(data, 0, sizeof data);
  data[0].permitted = data[0].effective = data[0].inheritable = keep;
  if (syscall(SYS_capset, &header, data) != 0) fail("capset");
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) != 0)
    fail("ambient CAP_NET_RAW");
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0)
    fail("ambient CAP_NET_ADMIN");

  execv(argv[5], argv + 5);
  fail(argv[5]);
}
