// A stand-in for the downloaded setup program: records what it was started
// with into the file named by TWK_STUB_RECORD and exits.
//   arg:<argument>   one line per argument after the program
//   cwd:<folder>
//   fd:<number>      one line per open descriptor (its own listing excluded)
//   session:<1|0>    whether it leads a session of its own
//   blocked:<count>  signals blocked at start
//   ignored:<count>  signals ignored at start
//   pid:<pid>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("TWK_STUB_RECORD");
  if (record == nullptr) return 3;
  std::string out;
  for (int i = 1; i < argc; ++i) out += std::string("arg:") + argv[i] + "\n";
  char cwd[4096];
  out += std::string("cwd:") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == own) continue;
      out += std::string("fd:") + e->d_name + "\n";
    }
    closedir(dir);
  }
  out += std::string("session:") + (getsid(0) == getpid() ? "1" : "0") + "\n";
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int count = 0;
  for (int s = 1; s < NSIG; ++s) count += sigismember(&blocked, s) == 1;
  out += "blocked:" + std::to_string(count) + "\n";
  int ignored = 0;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action {};
    ignored += sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
  }
  out += "ignored:" + std::to_string(ignored) + "\n";
  out += "pid:" + std::to_string(getpid()) + "\n";
  // Complete or absent: written beside the record, then renamed onto it.
  const std::string temp = std::string(record) + ".part";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (f == nullptr) return 4;
  std::fwrite(out.data(), 1, out.size(), f);
  if (std::fclose(f) != 0) return 5;
  return std::rename(temp.c_str(), record) == 0 ? 0 : 6;
}
