// A stand-in coding agent for the agent client's tests: it reads JSON-RPC lines on its input
// and acts as a script tells it.
//
//   fake_agent <script> [<received-log>]
//
// Every line received is appended to the log (when given). The script holds one rule a line:
//
//   <trigger>[#<n>] <action> [<argument>]
//
// The trigger is a method name, "@answer" for a message without a method (an answer to one of
// the agent's own requests) or "@start" (once, before anything is read); "#<n>" limits the
// rule to the n-th such message. Every rule that matches runs, in script order. Actions:
//
//   reply <json>     answers the message with {"jsonrpc":"2.0","id":<its id>,"result":<json>}
//   error <text>     answers with an error object whose "message" is the text
//   send <line>      writes the line
//   hex <bytes>      writes the bytes given in hexadecimal, unchanged, to its output, or to
//                    its error stream when they are followed by " stderr"
//   reply-session <what>  answers with {"sessionId": <value>}, the value being the folder it
//                    runs in ("cwd") or an environment variable ("env:<NAME>", null when unset)
//   exit <status>    ends at once
//   helper <file>    starts a helper process in the agent's group and writes its pid to file
//   deaf             stops reading its input for good (it never ends by itself)
//   flood <n> <line> writes the line n times
//   unending <bytes> writes that many bytes of "x" and no line feed, to its output, or to its
//                    error stream when the number is followed by " stderr"
//
// In <json>, <text> and <line>, $ID stands for the message's id (as JSON), $ID:<method> for the
// id of the last message received with that method, and $SESSION for the message's
// params.sessionId.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct Rule {
  std::string trigger;
  int occurrence = 0;  // 0: every one
  std::string action;
  std::string argument;
};

std::map<std::string, std::string> last_ids;
std::map<std::string, int> counts;

std::string substitute(std::string text, const Json& message) {
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  for (const auto& [method, id] : last_ids) replace_all("$ID:" + method, id);
  replace_all("$ID", message.contains("id") ? message["id"].dump() : "null");
  std::string session;
  if (message.contains("params") && message["params"].is_object() &&
      message["params"].contains("sessionId") && message["params"]["sessionId"].is_string()) {
    session = message["params"]["sessionId"].get<std::string>();
  }
  replace_all("$SESSION", session);
  return text;
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void run(const Rule& rule, const Json& message) {
  if (rule.action == "reply") {
    write_line(R"({"jsonrpc":"2.0","id":)" + substitute("$ID", message) + R"(,"result":)" +
               substitute(rule.argument, message) + "}");
  } else if (rule.action == "error") {
    Json error = {{"code", -32000}, {"message", substitute(rule.argument, message)}};
    write_line(R"({"jsonrpc":"2.0","id":)" + substitute("$ID", message) + R"(,"error":)" +
               error.dump() + "}");
  } else if (rule.action == "send") {
    write_line(substitute(rule.argument, message));
  } else if (rule.action == "hex") {
    const std::size_t space = rule.argument.find(' ');
    const std::string digits = rule.argument.substr(0, space);
    std::FILE* stream = space != std::string::npos ? stderr : stdout;
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
  } else if (rule.action == "reply-session") {
    Json value = nullptr;
    if (rule.argument == "cwd") {
      char folder[4096];
      if (::getcwd(folder, sizeof folder) != nullptr) value = folder;
    } else if (rule.argument.starts_with("env:")) {
      if (const char* text = std::getenv(rule.argument.substr(4).c_str())) value = text;
    }
    Json result = {{"sessionId", value}};
    write_line(R"({"jsonrpc":"2.0","id":)" + substitute("$ID", message) + R"(,"result":)" +
               result.dump() + "}");
  } else if (rule.action == "exit") {
    std::_Exit(std::stoi(rule.argument));
  } else if (rule.action == "helper") {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    std::ofstream(rule.argument) << pid << "\n";
  } else if (rule.action == "deaf") {
    while (true) ::pause();
  } else if (rule.action == "flood") {
    const std::size_t space = rule.argument.find(' ');
    const long count = std::stol(rule.argument.substr(0, space));
    const std::string line = substitute(rule.argument.substr(space + 1), message) + "\n";
    for (long i = 0; i < count; ++i) std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } else if (rule.action == "unending") {
    const std::size_t space = rule.argument.find(' ');
    std::FILE* stream = space != std::string::npos ? stderr : stdout;
    const std::string block(64 * 1024, 'x');
    for (long left = std::stol(rule.argument.substr(0, space)); left > 0;
         left -= static_cast<long>(block.size())) {
      std::fwrite(block.data(), 1, std::min<std::size_t>(block.size(), left), stream);
    }
    std::fflush(stream);
  }
}

void apply(const std::vector<Rule>& rules, const std::string& trigger, const Json& message) {
  const int count = ++counts[trigger];
  for (const Rule& rule : rules) {
    if (rule.trigger != trigger) continue;
    if (rule.occurrence != 0 && rule.occurrence != count) continue;
    run(rule, message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fake_agent <script> [<received-log>]\n";
    return 2;
  }
  std::vector<Rule> rules;
  std::ifstream script(argv[1]);
  for (std::string line; std::getline(script, line);) {
    if (line.empty() || line[0] == '#') continue;
    Rule rule;
    std::size_t space = line.find(' ');
    rule.trigger = line.substr(0, space);
    if (auto hash = rule.trigger.find('#'); hash != std::string::npos) {
      rule.occurrence = std::stoi(rule.trigger.substr(hash + 1));
      rule.trigger.resize(hash);
    }
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    space = rest.find(' ');
    rule.action = rest.substr(0, space);
    rule.argument = space == std::string::npos ? "" : rest.substr(space + 1);
    rules.push_back(rule);
  }
  std::ofstream log;
  if (argc > 2) log.open(argv[2], std::ios::app);
  std::cerr << "fake agent started\n";

  apply(rules, "@start", Json::object());
  for (std::string line; std::getline(std::cin, line);) {
    if (log.is_open()) log << line << std::endl;
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    std::string trigger = "@answer";
    if (message.contains("method") && message["method"].is_string()) {
      trigger = message["method"].get<std::string>();
      if (message.contains("id")) last_ids[trigger] = message["id"].dump();
    }
    apply(rules, trigger, message);
  }
  return 0;
}
