/* Makes one call of each kind the fault library counts, in a scratch
 * directory, and says on standard error what each returned: run_faults.py
 * checks with it that the library counts and faults every kind. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void say(const char* kind, long result) {
  fprintf(stderr, "%s %ld %d\n", kind, result, result < 0 ? errno : 0);
}

int main(int argc, char** argv) {
  if (argc != 2 || chdir(argv[1]) != 0) return 2;
  char bytes[10] = "0123456789";
  int fd = open("probe", O_RDWR | O_CREAT | O_TRUNC, 0644);
  say("open", fd);
  say("write", write(fd, bytes, sizeof bytes));
  say("read", pread(fd, bytes, sizeof bytes, 0));
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  say("lock", fcntl(fd, F_SETLK, &lock));
  say("fsync", fsync(fd));
  say("ftruncate", ftruncate(fd, sizeof bytes));
  off_t from = 0, to = sizeof bytes;
  say("copy_file_range", copy_file_range(fd, &from, fd, &to, sizeof bytes, 0));
  say("close", close(fd));
  say("rename", rename("probe", "probed"));
  say("unlink", unlink("probed"));
  return 0;
}
