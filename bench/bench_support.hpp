#pragma once
// What the benchmarks share: the emulator they run against, test files, and the
// process's own CPU time and memory figures.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// A "VmRSS:"-style field of /proc/self/status, in KiB.
inline long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Runs a program with an argument vector and waits for it; true on exit status 0.
inline bool runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Random bytes from a fixed seed, written a MiB at a time.
inline void makeFile(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  std::mt19937_64 gen(7);
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(chunk.size())) {
    for (size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(chunk.data() + i, &v, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(size - done, chunk.size())));
  }
}

// The storage emulator on a free port, stopped with the benchmark (also when it dies).
class Emulator {
 public:
  Emulator() = default;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string script = std::string(TARNWICK_SOURCE_DIR) + "/tools/kodo-emulator";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execlp("node", "node", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    ready = nlohmann::json::parse(line, nullptr, false);
    return ready.is_object() && ready.contains("control");
  }

  // A call of the control API with a JSON body.
  bool post(const std::string& path, const nlohmann::json& body) const {
    return runProgram({"curl", "-sSf", "-o", "/dev/null", "-H", tokenHeader(), "-H",
                       "Content-Type: application/json", "--data-binary", body.dump(), controlUrl(path)});
  }
  // Streams a local file into the store as one object.
  bool putObject(const std::string& bucket, const std::string& key, const std::string& file) const {
    return runProgram({"curl", "-sSf", "-o", "/dev/null", "-H", tokenHeader(), "-H",
                       "Content-Type: application/octet-stream", "-H", "Expect:", "-T", file,
                       controlUrl("/objects?bucket=" + bucket + "&key=" + key)});
  }

  std::string ca() const { return ready["ca"].get<std::string>(); }
  std::vector<std::string> ucHosts() const { return ready["ucHosts"].get<std::vector<std::string>>(); }
  int port() const { return ready["port"].get<int>(); }

  nlohmann::json ready;  // the emulator's ready line

 private:
  std::string controlUrl(const std::string& path) const { return ready["control"].get<std::string>() + path; }
  std::string tokenHeader() const { return "X-Emulator-Token: " + ready["controlToken"].get<std::string>(); }

  pid_t pid_ = -1;
};

}  // namespace bench
