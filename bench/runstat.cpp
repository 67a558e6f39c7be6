// runstat: the measuring helper of bench/run.sh.
//
//   runstat <output-file> <program> [arguments...]
//       Runs the program (standard output to /dev/null), waits for it and appends one
//       line to <output-file>:
//         <start, wall clock seconds> <elapsed seconds> <peak RSS KiB> <user s> <system s> <exit status>
//       The peak RSS is the largest of the program and of every descendant it waited
//       for (wait4), so `bash -c 'a && b'` reports the largest of a and b.
//   runstat --evict <file>...
//       Drops the files' clean pages from the page cache (posix_fadvise DONTNEED), so
//       that the next reader finds them on disk. Run `sync` first: dirty pages stay.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int evict(int count, char** paths) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = ::open(paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
      std::fprintf(stderr, "runstat: cannot evict %s\n", paths[i]);
      status = 1;
    }
    if (fd >= 0) ::close(fd);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--evict") == 0) return evict(argc - 2, argv + 2);
  if (argc < 3) {
    std::fprintf(stderr, "usage: runstat <output-file> <program> [arguments...] | runstat --evict <file>...\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  timespec wallStart{};
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME, &wallStart);
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  const int code = ::posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    std::fprintf(stderr, "runstat: cannot start %s: %s\n", argv[2], std::strerror(code));
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr) return 2;
  std::fprintf(out, "%.6f %.6f %ld %.3f %.3f %d\n", seconds(wallStart), seconds(end) - seconds(start), usage.ru_maxrss,
               seconds(usage.ru_utime), seconds(usage.ru_stime), exitStatus);
  std::fclose(out);
  return exitStatus;
}
