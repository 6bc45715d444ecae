/* An LD_PRELOAD library that makes the N-th call of one kind of file call
 * fail, come up short or end the process, and counts the calls of each kind.
 * Set it up with PAVOLA_FAULT=kind:N:action (README.md in this folder);
 * it allocates nothing on the calls it wraps, so it runs beside ASan. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

/* KINDS comes last so that it is the number of kinds; it sizes the name table and the counters.
   Several functions may share a kind: link counts as RENAME, sendfile as COPY, fdatasync as FSYNC. */
enum Kind { OPEN, READ, WRITE, FSYNC, FTRUNCATE, RENAME, UNLINK, LOCK, CLOSE, COPY, KINDS };
/* Same order as enum Kind, since the kind is the index. */
static const char* const KIND_NAMES[KINDS] = {"open", "read", "write", "fsync", "ftruncate",
                                               "rename", "unlink", "lock", "close",
                                               "copy_file_range"};

/* What the chosen call does instead of its work. */
enum Action { PASS, FAIL, SHORT, KILL };

/* One fault: the call of `kind` numbered `point` (from 1) does `action`. */
struct Fault {
  int kind;
  /* Compared with seen, not with the total of the kind, so with '@' it numbers only the calls on
     matching paths. */
  long point;
  int sticky;    /* every call from the point on, as a full disk stays full... */
  int stickyFd;  /* ...on the descriptor of the point's call (-1: any) */
  int action;
  int error;
  const char* within;   /* after '@': only calls on a path holding this count */
  /* Needed because within points into the environment string, where a comma may follow instead of
     a null. */
  size_t withinLength;
  long seen;            /* the calls counted for this fault */
};

enum { MAX_FAULTS = 4 };

static struct {
  int ready;
  struct Fault faults[MAX_FAULTS];  /* PAVOLA_FAULT, comma-separated */
  int faultCount;
  int error;         /* the errno of the call that fails now */
  int countFd;       /* PAVOLA_FAULT_COUNT, rewritten at every call */
  const char* logPath;
  /* Counts every call of a kind, also those that no fault matches. */
  long calls[KINDS];
} state = {0, {{0, 0, 0, 0, 0, 0, NULL, 0, 0}}, 0, 0, -1, NULL, {0}};

/* ---- text without malloc or stdio: the library must not recurse ---- */

static size_t appendText(char* to, size_t at, size_t room, const char* text) {
  while (text && *text && at + 1 < room) to[at++] = *text++;
  to[at] = '\0';
  return at;
}

/* Collects the digits lowest first, then copies them in reverse: 42 is held as 2, 4. The do loop
   runs once even for 0. */
static size_t appendNumber(char* to, size_t at, size_t room, long value) {
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? (unsigned long)-value : (unsigned long)value;
  do digits[n++] = (char)('0' + v % 10); while ((v /= 10) != 0);
  if (value < 0 && at + 1 < room) to[at++] = '-';
  while (n > 0 && at + 1 < room) to[at++] = digits[--n];
  to[at] = '\0';
  return at;
}

/* Goes straight to the kernel, as the open wrapper would count this call and could fault it. 0644
   matters only with O_CREAT. */
static int rawOpen(const char* path, int flags) {
  return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0644);
}

static void rawWrite(int fd, const char* text, size_t length) {
  while (length > 0) {
    long put = syscall(SYS_write, fd, text, length);
    if (put <= 0) return;
    text += put;
    length -= (size_t)put;
  }
}

/* ---- set-up from the environment ---- */

static const struct { const char* name; int action; int error; } ACTIONS[] = {
    {"EIO", FAIL, EIO},     {"ENOSPC", FAIL, ENOSPC}, {"EDQUOT", FAIL, EDQUOT},
    {"EINTR", FAIL, EINTR}, {"EACCES", FAIL, EACCES}, {"SHORT", SHORT, 0},
    {"KILL", KILL, 0},
};

/* Does not return, so readFault needs no way out after calling it. _exit skips exit handlers and
   stream flushing. */
static void refuse(void) {
  static const char BAD[] = "fault_injection: PAVOLA_FAULT is not kind:N:action[@text][,...]\n";
  rawWrite(2, BAD, sizeof BAD - 1);
  _exit(125);
}

/* One "kind:N:action[@text]" up to `end`. */
static void readFault(const char* text, const char* end) {
  if (state.faultCount == MAX_FAULTS) refuse();
  struct Fault* f = &state.faults[state.faultCount++];
  /* -1 marks a name not found yet; the check at the end refuses the fault if either is still -1. */
  f->kind = f->action = -1;
  f->stickyFd = -1;
  const char* colon = memchr(text, ':', (size_t)(end - text));
  if (!colon) refuse();
  for (int k = 0; k < KINDS; ++k)
    if (strlen(KIND_NAMES[k]) == (size_t)(colon - text) &&
        strncmp(text, KIND_NAMES[k], (size_t)(colon - text)) == 0)
      f->kind = k;
  char* after;
  f->point = strtol(colon + 1, &after, 10);
  /* With no digits strtol gives 0, and with the second colon missing after stops on something
     else; both end here. */
  if (*after != ':' || f->point < 1) refuse();
  const char* action = after + 1;
  /* The '@' part is cut off first, so that a '+' is looked for at the end of the action and not of
     the path text. In write:3:ENOSPC+@stdout the action is ENOSPC+; then sticky is set and length
     drops from 7 to 6. */
  const char* at = memchr(action, '@', (size_t)(end - action));
  if (at) {
    f->within = at + 1;
    f->withinLength = (size_t)(end - at - 1);
    end = at;
  }
  size_t length = (size_t)(end - action);
  f->sticky = length > 0 && action[length - 1] == '+';
  if (f->sticky) --length;
  for (size_t a = 0; a < sizeof ACTIONS / sizeof ACTIONS[0]; ++a)
    if (strlen(ACTIONS[a].name) == length && strncmp(action, ACTIONS[a].name, length) == 0) {
      f->action = ACTIONS[a].action;
      f->error = ACTIONS[a].error;
    }
  if (f->action < 0 || f->kind < 0) refuse();
}

static void readFaults(const char* text) {
  while (*text) {
    const char* end = strchr(text, ',');
    if (!end) end = text + strlen(text);
    readFault(text, end);
    /* Steps over the comma, or stays on the final null to end the loop. A trailing comma is
       therefore accepted. */
    text = *end ? end + 1 : end;
  }
}

/* Both the constructor and decide call this, because a wrapped call can come before the
   constructor has run; only the first call does the work. */
static void setUp(void) {
  if (state.ready) return;
  state.ready = 1;
  const char* fault = getenv("PAVOLA_FAULT");
  if (fault && *fault) readFaults(fault);
  const char* countPath = getenv("PAVOLA_FAULT_COUNT");
  if (countPath && *countPath) {
    int fd = rawOpen(countPath, O_WRONLY | O_CREAT | O_TRUNC);
    /* Far above the program's own descriptors, so that it sees the same ones. */
    int high = fd < 0 ? -1 : (int)syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 900);
    /* The low number is freed only once the copy exists; if copying fails, the first descriptor
       stays in use. */
    if (high >= 0) syscall(SYS_close, fd);
    state.countFd = high >= 0 ? high : fd;
  }
  state.logPath = getenv("PAVOLA_FAULT_LOG");
}

/* One line per kind, "kind count"; rewritten whole so that it is right
 * however the process ends. */
static void storeCounts(void) {
  if (state.countFd < 0) return;
  /* Room enough: 63 characters of names, 20 separators and ten counts of at most 19 digits make
     273. */
  char text[512];
  size_t at = 0;
  for (int k = 0; k < KINDS; ++k) {
    at = appendText(text, at, sizeof text, KIND_NAMES[k]);
    at = appendText(text, at, sizeof text, " ");
    at = appendNumber(text, at, sizeof text, state.calls[k]);
    at = appendText(text, at, sizeof text, "\n");
  }
  syscall(SYS_ftruncate, state.countFd, 0);
  syscall(SYS_pwrite64, state.countFd, text, at, 0);
}

/* Says which call was faulted and what it touched: a path, or the file a
 * descriptor is open on ("fd 1 /tmp/x/stdout"). */
/* The file descriptor `fd` is open on, into `target`. */
static const char* pathOf(int fd, char* target, size_t room) {
  char link[64];
  appendNumber(link, appendText(link, 0, sizeof link, "/proc/self/fd/"), sizeof link, fd);
  /* readlinkat adds no null, so one byte is held back for it. On a failure, such as a descriptor
     that is not open, target becomes the empty string. */
  long n = syscall(SYS_readlinkat, AT_FDCWD, link, target, room - 1);
  target[n > 0 ? n : 0] = '\0';
  return target;
}

/* Writes a line such as "write 3 fd 1 /tmp/x/stdout". The 3 is the total of writes so far, which
   differs from the fault's own number when '@' leaves some calls out. */
static void logFault(int kind, const char* path, int fd) {
  if (!state.logPath) return;
  char text[1024];
  size_t at = appendText(text, 0, sizeof text, KIND_NAMES[kind]);
  at = appendText(text, at, sizeof text, " ");
  at = appendNumber(text, at, sizeof text, state.calls[kind]);
  char target[512];
  if (fd >= 0) {
    at = appendNumber(text, appendText(text, at, sizeof text, " fd "), sizeof text, fd);
    path = pathOf(fd, target, sizeof target);
  }
  at = appendText(text, appendText(text, at, sizeof text, " "), sizeof text, path);
  at = appendText(text, at, sizeof text, "\n");
  int out = rawOpen(state.logPath, O_WRONLY | O_CREAT | O_APPEND);
  if (out < 0) return;
  rawWrite(out, text, at);
  syscall(SYS_close, out);
}

/* Whether call `n` of `kind`, on descriptor `fd`, is one `f` hits. */
/* Whether the call of `kind` on `path` or `fd` is one `f` hits; counts it
for `f` when it is of f's kind and on f's file. */
static int hits(struct Fault* f, int kind, const char* path, int fd) {
  if (kind != f->kind) return 0;
  if (f->within) {
    char target[512];
    /* A descriptor is judged by the file it is open on now, as the kernel names it; a path is
       judged as written, so a relative one shows no folder above it. */
    if (fd >= 0) path = pathOf(fd, target, sizeof target);
    if (!path || !memmem(path, strlen(path), f->within, f->withinLength)) return 0;
  }
  long n = ++f->seen;
  if (n < f->point || (n > f->point && !f->sticky)) return 0;
  /* From here a sticky fault keeps to this descriptor. With write:3:ENOSPC+ and a third write on
     descriptor 5, later writes on 5 fail and those on 6 pass. A call made by path has fd -1, which
     leaves the fault open to every later match. */
  if (n == f->point) f->stickyFd = fd;
  return n == f->point || f->stickyFd < 0 || fd == f->stickyFd;
}

/* Counts one call of `kind` and says what it must do. */
static int decide(int kind, const char* path, int fd) {
  setUp();
  ++state.calls[kind];
  /* Stored before any fault acts, so that a call ended by KILL is already in the file. */
  storeCounts();
  /* Every fault counts the call, the first one it hits acts. */
  struct Fault* acting = NULL;
  /* hits must stay on the left of &&: it counts as it tests, and behind !acting the later faults
     would miss this call. */
  for (int i = 0; i < state.faultCount; ++i)
    if (hits(&state.faults[i], kind, path, fd) && !acting) acting = &state.faults[i];
  if (!acting) return PASS;
  logFault(kind, path, fd);
  /* SIGKILL cannot be caught, so no handler runs and no buffer is flushed; the log line has to
     come before it. */
  if (acting->action == KILL) syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  state.error = acting->error;
  return acting->action;
}

/* Comes last in a wrapper, since other calls in between could overwrite errno. */
static long failed(void) {
  errno = state.error;
  return -1;
}

/* A short transfer moves about half, at least one byte. */
static size_t shortened(size_t count) { return count > 1 ? count / 2 : count; }

/* Expands to a declaration and an if, so it has to stand as a plain statement in the wrapper's
   body. RTLD_NEXT finds the next definition after this library's own; the static keeps it for
   later calls. */
#define REAL(name, type) \
  static type real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

/* ---- open ---- */

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

/* The caller passes a mode only when a file may be created, and reading an absent argument is
   undefined. O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; otherwise
   opening a plain directory would look like a creation. */
static mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* Only FAIL stops the open. SHORT has no meaning here and lets the call through, though it is
   counted and logged. */
#define OPEN_WRAPPER(name)                                    \
  int name(const char* path, int flags, ...) {                \
    va_list args;                                             \
    va_start(args, flags);                                    \
    mode_t mode = modeOf(flags, args);                        \
    va_end(args);                                             \
    REAL(name, OpenFn);                                       \
    if (decide(OPEN, path, -1) == FAIL) return (int)failed(); \
    return real_##name(path, flags, mode);                    \
  }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

#define OPENAT_WRAPPER(name)                                      \
  int name(int dir, const char* path, int flags, ...) {           \
    va_list args;                                                 \
    va_start(args, flags);                                        \
    mode_t mode = modeOf(flags, args);                            \
    va_end(args);                                                 \
    REAL(name, OpenAtFn);                                         \
    if (decide(OPEN, path, -1) == FAIL) return (int)failed();     \
    return real_##name(dir, path, flags, mode);                   \
  }
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

typedef int (*CreatFn)(const char*, mode_t);
int creat(const char* path, mode_t mode) {
  REAL(creat, CreatFn);
  if (decide(OPEN, path, -1) == FAIL) return (int)failed();
  return real_creat(path, mode);
}
int creat64(const char* path, mode_t mode) {
  REAL(creat64, CreatFn);
  if (decide(OPEN, path, -1) == FAIL) return (int)failed();
  return real_creat64(path, mode);
}

/* The C library opens the temporary inside mkostemp, out of reach: the
 * call itself stands for its open. */
typedef int (*MkostempFn)(char*, int);
/* The pattern still ends in its X characters when it is matched, so '@' text can name the folder
   or prefix but not the final name. */
int mkostemp(char* pattern, int flags) {
  REAL(mkostemp, MkostempFn);
  if (decide(OPEN, pattern, -1) == FAIL) return (int)failed();
  return real_mkostemp(pattern, flags);
}
int mkostemp64(char* pattern, int flags) {
  REAL(mkostemp64, MkostempFn);
  if (decide(OPEN, pattern, -1) == FAIL) return (int)failed();
  return real_mkostemp64(pattern, flags);
}
typedef int (*MkstempFn)(char*);
int mkstemp(char* pattern) {
  REAL(mkstemp, MkstempFn);
  if (decide(OPEN, pattern, -1) == FAIL) return (int)failed();
  return real_mkstemp(pattern);
}
typedef FILE* (*FopenFn)(const char*, const char*);
FILE* fopen(const char* path, const char* mode) {
  REAL(fopen, FopenFn);
  /* failed is called for errno alone; the comma then yields the null that a failed fopen returns. */
  if (decide(OPEN, path, -1) == FAIL) return failed(), (FILE*)NULL;
  return real_fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64, FopenFn);
  if (decide(OPEN, path, -1) == FAIL) return failed(), (FILE*)NULL;
  return real_fopen64(path, mode);
}

/* ---- read and write ---- */

/* The leading part of `iov` that holds about half its bytes; `*count`
 * becomes the number of entries used. */
static const struct iovec* halfVector(const struct iovec* iov, int* count, struct iovec* room,
                                      int roomCount) {
  size_t total = 0;
  for (int i = 0; i < *count; ++i) total += iov[i].iov_len;
  /* For entries of 6 and 10 bytes the total is 16 and left is 8: the first is copied whole and the
     second is cut to 2. The caller's array is const, so the cut is made in the copy. */
  size_t left = shortened(total);
  int used = 0;
  while (used < *count && used < roomCount && left > 0) {
    room[used] = iov[used];
    if (room[used].iov_len > left) room[used].iov_len = left;
    left -= room[used].iov_len;
    ++used;
  }
  *count = used;
  return room;
}

/* Folds the outcome into a sign: -1 with errno set for FAIL, otherwise the action, which is not
   negative. */
static int transferAction(int kind, int fd) {
  int what = decide(kind, NULL, fd);
  return what == FAIL ? (int)failed() : what;
}

typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*PreadFn)(int, void*, size_t, off_t);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef ssize_t (*VectorFn)(int, const struct iovec*, int);
typedef ssize_t (*VectorAtFn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*VectorAt2Fn)(int, const struct iovec*, int, off_t, int);

/* A macro, since it returns from the wrapper and changes the wrapper's own count. A count of 8192
   becomes 4096, and the real call then moves and reports at most that much. A count of 1 stays 1,
   as 0 from read would mean end of file. */
#define TRANSFER(kind, fd, count)            \
  int what = transferAction(kind, fd);       \
  if (what < 0) return -1;                   \
  if (what == SHORT) count = shortened(count)

/* room is declared in the wrapper itself because iov may point to it until the real call is done. */
#define VECTOR_TRANSFER(kind, fd)                           \
  struct iovec room[64];                                    \
  int what = transferAction(kind, fd);                      \
  if (what < 0) return -1;                                  \
  if (what == SHORT) iov = halfVector(iov, &count, room, 64)

ssize_t read(int fd, void* buffer, size_t count) {
  REAL(read, ReadFn);
  TRANSFER(READ, fd, count);
  return real_read(fd, buffer, count);
}
ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  REAL(pread, PreadFn);
  TRANSFER(READ, fd, count);
  return real_pread(fd, buffer, count, at);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t at) {
  REAL(pread64, PreadFn);
  TRANSFER(READ, fd, count);
  return real_pread64(fd, buffer, count, at);
}
ssize_t readv(int fd, const struct iovec* iov, int count) {
  REAL(readv, VectorFn);
  VECTOR_TRANSFER(READ, fd);
  return real_readv(fd, iov, count);
}
ssize_t preadv(int fd, const struct iovec* iov, int count, off_t at) {
  REAL(preadv, VectorAtFn);
  VECTOR_TRANSFER(READ, fd);
  return real_preadv(fd, iov, count, at);
}
ssize_t preadv64(int fd, const struct iovec* iov, int count, off_t at) {
  REAL(preadv64, VectorAtFn);
  VECTOR_TRANSFER(READ, fd);
  return real_preadv64(fd, iov, count, at);
}
ssize_t preadv2(int fd, const struct iovec* iov, int count, off_t at, int flags) {
  REAL(preadv2, VectorAt2Fn);
  VECTOR_TRANSFER(READ, fd);
  return real_preadv2(fd, iov, count, at, flags);
}

/* Also called by consoleWrite, so that output through stdout is counted and faulted like direct
   writes. */
ssize_t write(int fd, const void* buffer, size_t count) {
  REAL(write, WriteFn);
  TRANSFER(WRITE, fd, count);
  return real_write(fd, buffer, count);
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  REAL(pwrite, PwriteFn);
  TRANSFER(WRITE, fd, count);
  return real_pwrite(fd, buffer, count, at);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t at) {
  REAL(pwrite64, PwriteFn);
  TRANSFER(WRITE, fd, count);
  return real_pwrite64(fd, buffer, count, at);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev, VectorFn);
  VECTOR_TRANSFER(WRITE, fd);
  return real_writev(fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
  REAL(pwritev, VectorAtFn);
  VECTOR_TRANSFER(WRITE, fd);
  return real_pwritev(fd, iov, count, at);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t at) {
  REAL(pwritev64, VectorAtFn);
  VECTOR_TRANSFER(WRITE, fd);
  return real_pwritev64(fd, iov, count, at);
}
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t at, int flags) {
  REAL(pwritev2, VectorAt2Fn);
  VECTOR_TRANSFER(WRITE, fd);
  return real_pwritev2(fd, iov, count, at, flags);
}

typedef ssize_t (*CopyFn)(int, off_t*, int, off_t*, size_t, unsigned);
/* Judged by the destination: '@' text and sticky faults follow out, not in. The real call moves
   the offsets by what it copied, so a halved count keeps them right. */
ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t count,
                        unsigned flags) {
  REAL(copy_file_range, CopyFn);
  TRANSFER(COPY, out, count);
  return real_copy_file_range(in, inAt, out, outAt, count, flags);
}
typedef ssize_t (*SendfileFn)(int, int, off_t*, size_t);
ssize_t sendfile(int out, int in, off_t* inAt, size_t count) {
  REAL(sendfile, SendfileFn);
  TRANSFER(COPY, out, count);
  return real_sendfile(out, in, inAt, count);
}
ssize_t sendfile64(int out, int in, off_t* inAt, size_t count) {
  REAL(sendfile64, SendfileFn);
  TRANSFER(COPY, out, count);
  return real_sendfile64(out, in, inAt, count);
}

/* ---- fsync, ftruncate, rename, unlink ---- */

#define FD_CALL(name, kind, Signature, call)          \
  REAL(name, Signature);                              \
  if (decide(kind, NULL, fd) == FAIL) return (int)failed(); \
  return call

typedef int (*FdFn)(int);
typedef int (*TruncateFn)(int, off_t);
/* FD_CALL uses the wrapper's parameter fd by name, so it has to be called that. When faulted, the
   real call is not made and nothing is synced. */
int fsync(int fd) { FD_CALL(fsync, FSYNC, FdFn, real_fsync(fd)); }
int fdatasync(int fd) { FD_CALL(fdatasync, FSYNC, FdFn, real_fdatasync(fd)); }
int ftruncate(int fd, off_t length) { FD_CALL(ftruncate, FTRUNCATE, TruncateFn, real_ftruncate(fd, length)); }
int ftruncate64(int fd, off_t length) { FD_CALL(ftruncate64, FTRUNCATE, TruncateFn, real_ftruncate64(fd, length)); }

/* There is no descriptor to judge by, so decide gets -1. For the at forms the folder descriptor is
   left out, and '@' text sees only the path as passed. */
#define PATH_CALL(name, kind, Signature, path, call)      \
  REAL(name, Signature);                                  \
  if (decide(kind, path, -1) == FAIL) return (int)failed(); \
  return call

typedef int (*TwoPathFn)(const char*, const char*);
typedef int (*TwoPathAtFn)(int, const char*, int, const char*);
typedef int (*Rename2Fn)(int, const char*, int, const char*, unsigned);
typedef int (*LinkAtFn)(int, const char*, int, const char*, int);
typedef int (*PathFn)(const char*);
typedef int (*PathAtFn)(int, const char*, int);
/* The new name is what '@' text is matched with, so a fault can be aimed at the file being put in
   place. */
int rename(const char* from, const char* to) { PATH_CALL(rename, RENAME, TwoPathFn, to, real_rename(from, to)); }
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  PATH_CALL(renameat, RENAME, TwoPathAtFn, to, real_renameat(fromDir, from, toDir, to));
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  PATH_CALL(renameat2, RENAME, Rename2Fn, to, real_renameat2(fromDir, from, toDir, to, flags));
}
int link(const char* from, const char* to) { PATH_CALL(link, RENAME, TwoPathFn, to, real_link(from, to)); }
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  PATH_CALL(linkat, RENAME, LinkAtFn, to, real_linkat(fromDir, from, toDir, to, flags));
}
int unlink(const char* path) { PATH_CALL(unlink, UNLINK, PathFn, path, real_unlink(path)); }
int unlinkat(int dir, const char* path, int flags) {
  PATH_CALL(unlinkat, UNLINK, PathAtFn, path, real_unlinkat(dir, path, flags));
}
int remove(const char* path) { PATH_CALL(remove, UNLINK, PathFn, path, real_remove(path)); }

/* ---- locks and close ---- */

static int isLockCommand(int command) {
  /* F_GETLK only asks and is not counted. Releasing with F_UNLCK goes through the same commands
     and is. */
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW;
}

typedef int (*FcntlFn)(int, int, ...);
/* The command is tested first, so calls that set no lock are neither counted nor logged; the
   argument is passed on unread. */
#define FCNTL_WRAPPER(name)                                               \
  int name(int fd, int command, ...) {                                    \
    va_list args;                                                         \
    va_start(args, command);                                              \
    void* argument = va_arg(args, void*);                                 \
    va_end(args);                                                         \
    REAL(name, FcntlFn);                                                  \
    if (isLockCommand(command) && decide(LOCK, NULL, fd) == FAIL)         \
      return (int)failed();                                               \
    return real_##name(fd, command, argument);                            \
  }
FCNTL_WRAPPER(fcntl)
FCNTL_WRAPPER(fcntl64)

typedef int (*FlockFn)(int, int);
int flock(int fd, int operation) { FD_CALL(flock, LOCK, FlockFn, real_flock(fd, operation)); }
typedef int (*LockfFn)(int, int, off_t);
int lockf(int fd, int command, off_t length) {
  FD_CALL(lockf, LOCK, LockfFn, real_lockf(fd, command, length));
}

/* A failing close still closes the descriptor, as Linux's does. */
int close(int fd) {
  REAL(close, FdFn);
  /* Decided before the real close, while the descriptor can still be resolved to a path. */
  if (decide(CLOSE, NULL, fd) != FAIL) return real_close(fd);
  /* Closed first and its result dropped: failed then sets errno last, so the caller sees the
     chosen error. */
  real_close(fd);
  return (int)failed();
}

/* ---- standard output ----
 * The C library writes a stream's buffer with its own internal write,
 * which no preloaded library sees. Standard output is therefore replaced
 * by a stream that writes descriptor 1 through write() above, as the C
 * library's does: short writes are continued, a failure marks the stream. */

static ssize_t consoleWrite(void* cookie, const char* buffer, size_t count) {
  (void)cookie;
  size_t done = 0;
  while (done < count) {
    /* A SHORT fault on 100 bytes writes 50, and the next round writes the other 50 as a new
       counted call. If a later write fails, the bytes already out are returned, fewer than count. */
    ssize_t put = write(STDOUT_FILENO, buffer + done, count - done);
    if (put < 0) return done > 0 ? (ssize_t)done : -1;
    done += (size_t)put;
  }
  return (ssize_t)done;
}

/* The raw call keeps this close out of the CLOSE count and out of reach of its faults. */
static int consoleClose(void* cookie) {
  (void)cookie;
  return (int)syscall(SYS_close, STDOUT_FILENO);
}

__attribute__((constructor)) static void routeStandardOutput(void) {
  /* Done here so that a bad PAVOLA_FAULT ends the process before main, even if no wrapped call is
     made. */
  setUp();
  const char* route = getenv("PAVOLA_FAULT_STDOUT");
  /* Only the exact text 0 keeps the C library's own stream; an unset variable routes the output. */
  if (route && strcmp(route, "0") == 0) return;
  /* No read and no seek function: the stream can only be written, from start to end. */
  cookie_io_functions_t io = {NULL, consoleWrite, NULL, consoleClose};
  FILE* console = fopencookie(NULL, "w", io);
  if (!console) return;
  console->_fileno = STDOUT_FILENO;  /* fileno(stdout) stays 1 */
  stdout = console;
}
