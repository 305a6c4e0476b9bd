// Run inside the sandbox by the tests: reports, one "name value" line each,
// what the process may do. Argument: a folder to try to write in.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("started 1\n");
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  const int connected = s >= 0 ? connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) : -1;
  std::printf("connect %s\n", connected == 0 ? "ok" : std::strerror(errno));

  const pid_t child = fork();
  if (child == 0) _exit(0);
  std::printf("fork %s\n", child > 0 ? "ok" : std::strerror(errno));
  pid_t spawned = 0;
  const int rc = posix_spawn(&spawned, argv[0], nullptr, nullptr, argv, environ);
  std::printf("posix_spawn %s\n", rc == 0 ? "ok" : std::strerror(rc));

  bool threaded = false;
  std::thread([&] { threaded = true; }).join();
  std::printf("thread %s\n", threaded ? "ok" : "no");

  std::string root;
  if (DIR* d = opendir("/")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') root += std::string(root.empty() ? "" : ",") + e->d_name;
    }
    closedir(d);
  }
  std::printf("root %s\n", root.c_str());
  if (argc > 1) {
    const std::string file = std::string(argv[1]) + "/probe-wrote";
    FILE* f = std::fopen(file.c_str(), "w");
    std::printf("write %s\n", f ? "ok" : std::strerror(errno));
    if (f) std::fclose(f);
  }
  // Seized, not attached: PID 1 (bubblewrap's) keeps running either way.
  const long traced = ptrace(PTRACE_SEIZE, 1, nullptr, nullptr);
  std::printf("ptrace %s\n", traced == 0 ? "ok" : std::strerror(errno));
  char peek[8];
  iovec mine{peek, sizeof peek}, theirs{reinterpret_cast<void*>(0x400000), sizeof peek};
  const ssize_t read_other = process_vm_readv(1, &mine, 1, &theirs, 1, 0);
  std::printf("process_vm_readv %s\n", read_other >= 0 ? "ok" : std::strerror(errno));
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) std::printf("capabilities %s\n", line.substr(line.find_first_not_of(" \t", 7)).c_str());
  }
  std::string env;
  for (char** e = environ; *e; ++e) {
    if (!env.empty()) env += ',';
    env.append(*e, std::strcspn(*e, "="));
  }
  std::printf("environment %s\n", env.c_str());
  errno = 0;
  std::printf("nice %d\n", getpriority(PRIO_PROCESS, 0));
  // Last but the folder: it changes the probe's own namespace (fork is refused).
  std::printf("user_namespace %s\n", unshare(CLONE_NEWUSER) == 0 ? "ok" : std::strerror(errno));
  char cwd[4096] = "";
  std::printf("cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : std::strerror(errno));
  std::fflush(stdout);
  // Stays until its input ends, so the tests can look at it while it runs.
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
