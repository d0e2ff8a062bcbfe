// Start-up of the command line as a user meets it: `quorvel --help` and `quorvel scan` of a small saved page
// and of a 310-byte one, each process from its start to its exit, against analysis_only, which links only the
// analysis and does the same work. Rounds alternate the programs so that load on the machine falls on both
// alike; the medians and their ratios are printed, and the shared objects each program maps at start. The
// floor, /bin/true started the same way in the same rounds, is what any process start costs here.
//
//   build/bench/main/command_start [ROUNDS] [QUORVEL]
//
// QUORVEL defaults to the built executable; another path compares an earlier build.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> child_environment(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name == "XDG_DATA_HOME" || name == "QUORVEL_MODEL" || name.ends_with("_PROFILE_DIR") ||
        name.starts_with("LD_"))
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  // Both programs read the same model bundle, so both do the same work.
  env.push_back("QUORVEL_MODEL=" QUORVEL_FIXTURES "/gold/tier1.json");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs the program with standard output into `out_fd`; returns its exit status, or -1 if it did not start.
int run(std::vector<std::string> argv, std::vector<std::string> env, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double time_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env, int null_fd) {
  auto t0 = Clock::now();
  int status = run(argv, env, null_fd);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (status != 0) {
    std::fprintf(stderr, "%s %s ended with status %d\n", argv[0].c_str(), argv[1].c_str(), status);
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Loaded {
  int objects = 0;
  bool browser_libraries = false;  // GTK, WebKitGTK or llama
};

// What the dynamic loader maps before main, as ldd lists it.
Loaded loaded_objects(const std::string& program, std::vector<std::string> env) {
  env.push_back("LD_TRACE_LOADED_OBJECTS=1");
  char path[] = "/tmp/quorvel-command-start-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  unlink(path);
  run({program, "--help"}, env, fd);
  Loaded out;
  std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  pread(fd, text.data(), text.size(), 0);
  close(fd);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty()) ++out.objects;
    if (line.find("libgtk") != std::string::npos || line.find("libwebkit") != std::string::npos ||
        line.find("libllama") != std::string::npos)
      out.browser_libraries = true;
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  std::string quorvel = argc > 2 ? argv[2] : QUORVEL_EXECUTABLE;
  const std::string yardstick = ANALYSIS_ONLY;
  const std::string page = QUORVEL_FIXTURES "/analysis/builder_site.html";

  char home_template[] = "/tmp/quorvel-command-start-home-XXXXXX";
  if (!mkdtemp(home_template)) return 1;
  const std::string home = home_template;
  auto env = child_environment(home);
  // The smallest page worth a scan: what start-up costs when the page itself costs nothing.
  const std::string tiny = home + "/tiny.html";
  {
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>A small page</title></head><body>"
        "<h1>A small page</h1><p>One short paragraph of plain text.</p>";
    html += "<p>" + std::string(310 - html.size() - std::string("</p></body></html>\n").size(), 'x') +
            "</p></body></html>\n";
    std::FILE* f = std::fopen(tiny.c_str(), "wb");
    if (!f || std::fwrite(html.data(), 1, html.size(), f) != html.size() || std::fclose(f) != 0) return 1;
  }
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

  struct Row {
    const char* what;
    std::vector<std::string> ours, theirs;
    std::vector<double> ours_ms, theirs_ms;
  };
  std::vector<Row> rows = {
      {"--help", {quorvel, "--help"}, {yardstick, "--help"}, {}, {}},
      {"scan builder_site.html",
       {quorvel, "scan", "--file", page, "--url", "https://example.lovable.app/"},
       {yardstick, "scan", "--file", page, "--url", "https://example.lovable.app/"},
       {},
       {}},
      {"scan a 310-byte page",
       {quorvel, "scan", "--file", tiny, "--url", "https://example.org/"},
       {yardstick, "scan", "--file", tiny, "--url", "https://example.org/"},
       {},
       {}},
  };
  const std::vector<std::string> floor = {"/bin/true", "scan"};
  std::vector<double> floor_ms;
  for (int warm = 0; warm < 3; ++warm)
    for (auto& r : rows) {
      time_ms(r.ours, env, null_fd);
      time_ms(r.theirs, env, null_fd);
    }
  for (int i = 0; i < rounds; ++i) {
    floor_ms.push_back(time_ms(floor, env, null_fd));
    for (auto& r : rows) {
      if (i % 2 == 0) {
        r.ours_ms.push_back(time_ms(r.ours, env, null_fd));
        r.theirs_ms.push_back(time_ms(r.theirs, env, null_fd));
      } else {
        r.theirs_ms.push_back(time_ms(r.theirs, env, null_fd));
        r.ours_ms.push_back(time_ms(r.ours, env, null_fd));
      }
    }
  }

  Loaded ours = loaded_objects(quorvel, env), theirs = loaded_objects(yardstick, env);
  std::printf("quorvel: %s\n%d rounds, process start to exit, medians\n\n", quorvel.c_str(), rounds);
  std::printf("%-26s %12s %15s %7s\n", "command", "quorvel", "analysis_only", "ratio");
  for (const auto& r : rows) {
    double a = median(r.ours_ms), b = median(r.theirs_ms);
    std::printf("%-26s %9.2f ms %12.2f ms %6.2fx\n", r.what, a, b, a / b);
  }
  const double floor_median = median(floor_ms);
  std::printf("%-26s %9.2f ms\n", "/bin/true (the floor)", floor_median);
  for (const auto& r : rows)
    std::printf("%-26s %9.2fx %12.2fx  of /bin/true\n", r.what, median(r.ours_ms) / floor_median,
                median(r.theirs_ms) / floor_median);
  std::printf("\nshared objects mapped at start: quorvel %d%s, analysis_only %d\n", ours.objects,
              ours.browser_libraries ? " (GTK, WebKitGTK or llama among them)" : "", theirs.objects);
  std::filesystem::remove_all(home);
  return 0;
}
