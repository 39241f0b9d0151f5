#pragma once

// What the benchmark programs share: their command-line options, the timing of repeated runs
// and the error exit.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace bench {

// Options of the form "--name N" (a positive number), "--name TEXT", "--flag" and at most one
// operand. A wrong command line prints the reason and the usage line and exits with status 2.
class CommandLine {
 public:
  CommandLine(std::string program, std::string usage)
      : program_(std::move(program)), usage_(std::move(usage)) {}

  CommandLine& number(std::string name, int& target) {
    options_.push_back({std::move(name), Kind::number, &target, nullptr, nullptr});
    return *this;
  }
  CommandLine& text(std::string name, std::string& target) {
    options_.push_back({std::move(name), Kind::text, nullptr, &target, nullptr});
    return *this;
  }
  CommandLine& flag(std::string name, bool& target) {
    options_.push_back({std::move(name), Kind::flag, nullptr, nullptr, &target});
    return *this;
  }
  // The one operand, which must then be given.
  CommandLine& operand(std::string& target) {
    operand_ = &target;
    return *this;
  }

  void parse(int argc, char** argv) const {
    bool have_operand = false;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const auto option = std::find_if(options_.begin(), options_.end(),
                                       [&](const Option& o) { return o.name == arg; });
      if (option == options_.end()) {
        if (arg.starts_with("-") || operand_ == nullptr)
          usage("unknown argument " + std::string(arg));
        if (have_operand) usage("one operand only");
        *operand_ = arg;
        have_operand = true;
        continue;
      }
      if (option->kind == Kind::flag) {
        *option->flag = true;
        continue;
      }
      if (i + 1 >= argc) usage(option->name + " needs a value");
      const char* value = argv[++i];
      if (option->kind == Kind::text) {
        *option->text = value;
        continue;
      }
      char* end = nullptr;
      const long number = std::strtol(value, &end, 10);
      if (*end != '\0' || number < 1 || number > 100000000) {
        usage(option->name + " needs a positive number");
      }
      *option->number = static_cast<int>(number);
    }
    if (operand_ != nullptr && !have_operand) usage("the operand is missing");
  }

  [[noreturn]] void usage(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\nusage: %s\n", program_.c_str(), why.c_str(), usage_.c_str());
    std::exit(2);
  }

 private:
  enum class Kind { number, text, flag };
  struct Option {
    std::string name;
    Kind kind;
    int* number;
    std::string* text;
    bool* flag;
  };
  std::string program_;
  std::string usage_;
  std::vector<Option> options_;
  std::string* operand_ = nullptr;
};

struct Timing {
  double median_ms = 0;
  double slowest_ms = 0;
};

// Runs `run` once untimed (to warm caches), then `runs` timed times; `before`, when given,
// runs untimed ahead of every run.
inline Timing measure(int runs, const std::function<void()>& run,
                      const std::function<void()>& before = {}) {
  if (before) before();
  run();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (before) before();
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

// A notebook of `count` documents in folders of 100, each with front matter and a few lines of
// text, made an hour ago, long enough that the tree and the index may remember what they read.
inline void make_notebook(const std::filesystem::path& notebook, int count) {
  for (int n = 0; n < count; ++n) {
    const std::filesystem::path folder = notebook / ("folder-" + std::to_string(n / 100));
    if (n % 100 == 0) std::filesystem::create_directories(folder);
    std::ofstream(folder / ("doc-" + std::to_string(n) + ".md"), std::ios::binary)
        << "---\ntitle: Document " << n << "\nstatus: " << (n % 3 == 0 ? "open" : "done")
        << "\ntags: [a, b" << n % 7 << "]\ntype: " << (n % 10 == 0 ? "map" : "note")
        << "\n---\n\n# Document " << n
        << "\n\nA paragraph of plain words about the plan, the team and the budget.\n";
  }
  const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(notebook)) {
    std::filesystem::last_write_time(entry.path(), past);
  }
}

// Removes the temporary folder of a run, or names it when the run was asked to keep it.
inline void remove_unless_kept(const std::filesystem::path& root, bool keep) {
  if (keep) {
    std::printf("kept %s\n", root.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// The program's body, with any error printed as "<program>: <what>" and status 1.
inline int run_main(const char* program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
}

}  // namespace bench
