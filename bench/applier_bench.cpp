// The applier's processor time while it waits for a running launcher:
// a copy of a real binary stands in for the launcher and runs ten seconds;
// the applier waits for it, replaces it and restarts it. Prints the
// applier's user and system time (with its poller's) as a share of one
// core over the wall time of its run. Usage: qorv_applier_bench [SECONDS]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

pid_t start(const char* const* argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  return pid;
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return in.good() && out.good() && ::chmod(to.c_str(), mode) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  char pattern[] = "/tmp/qorv-applier-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string program = dir + "/Qorv";
  const std::string seconds_text = std::to_string(seconds);
  // The sleeping launcher is a real executable, so that the kernel guards
  // its file while it runs; its replacement ends at once when restarted.
  if (!copyFile("/bin/sleep", program, 0755) || !copyFile("/bin/true", program + ".uTMP", 0644)) return 1;

  const char* launcherArgv[] = {program.c_str(), seconds_text.c_str(), nullptr};
  const pid_t launcher = start(launcherArgv);
  // The launcher's file must be running before the applier looks at it.
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
    ::usleep(1000);
  }

  const auto began = std::chrono::steady_clock::now();
  const std::string applierWord = "+/afterupgrade0";
  const char* applierArgv[] = {QORV_APPLIER_PATH, program.c_str(), applierWord.c_str(), nullptr};
  const pid_t applier = start(applierArgv);
  int status = 0;
  struct rusage usage {};
  // The applier's usage includes that of its poller, which it has waited for.
  if (::wait4(applier, &status, 0, &usage) != applier) return 1;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ::waitpid(launcher, nullptr, 0);

  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::access((program + ".uTMP").c_str(), F_OK) != 0;
  std::printf("applier, waiting %4.1f s     %.2f %% of one core  (%.1f ms; target at most 1 %%)%s\n", wall,
              100.0 * cpu / wall, cpu * 1000.0, ok ? "" : "  [the upgrade did not complete]");
  ::unlink(program.c_str());
  ::unlink((program + ".uTMP").c_str());
  ::rmdir(dir.c_str());
  return ok ? 0 : 1;
}
