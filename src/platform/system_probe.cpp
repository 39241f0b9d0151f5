/*
 * Gathers the processor name, whether the program runs on a foreign processor family, and the
 * system's name and version. machine_facts asks the probe for raw text and passes it through
 * processor_name and os_release_value. When the probe has no machine name the build architecture
 * takes its place, and without an os-release text the name and version stay unset.
 */
#include "platform/system_probe.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::platform {

namespace {

// A 32-bit build runs natively on the 64-bit processor of its family.
std::string_view family(std::string_view processor) {
  // Expects names already shortened by processor_name: "i686" must arrive as "x86" to be mapped.
  if (processor == "x86") return "x86_64";
  if (processor == "arm") return "arm64";
  return processor;
}

}  // namespace

std::optional<std::string> LinuxSystemProbe::machine() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  std::string machine(tamsork_notebook::text::trim(names.machine));
  if (machine.empty()) return std::nullopt;
  return machine;
}

std::optional<std::string> LinuxSystemProbe::os_release() {
  std::ifstream in(os_release_path_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  // An empty file sets failbit on `text`, not on `in`, so it yields an empty string rather than
  // nullopt.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

MachineFacts machine_facts(SystemProbe& probe) {
  MachineFacts facts;
  const std::optional<std::string> machine = probe.machine();
  const std::string built = build_architecture();
  facts.processor = machine ? processor_name(*machine) : built;
  // An x86 build on an x86_64 machine compares equal and counts as native; an x86_64 build on
  // "aarch64" compares unequal and counts as translated. Without a machine answer both sides are
  // the same, giving false.
  facts.translated = family(facts.processor) != family(built);
  const std::optional<std::string> release = probe.os_release();
  if (!release) return facts;
  facts.os_version = os_release_value(*release, "VERSION_ID");
  facts.system_name = os_release_value(*release, "PRETTY_NAME");
  // Without PRETTY_NAME, NAME=Foo and VERSION=12 give "Foo 12"; NAME alone gives "Foo", and
  // VERSION alone gives nothing.
  if (!facts.system_name) {
    const std::optional<std::string> name = os_release_value(*release, "NAME");
    const std::optional<std::string> version = os_release_value(*release, "VERSION");
    if (name) facts.system_name = version ? *name + " " + *version : *name;
  }
  return facts;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The "=" must follow the key directly, so VERSION does not match "VERSION_ID=12". The inner
    // substr gives an empty view when the line ends at the key.
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != "=") continue;
    std::string_view value = tamsork_notebook::text::trim(line.substr(key.size() + 1));
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string decoded(tamsork_notebook::text::trim(tamsork_db::utf8::lossy(value)));
    // A later assignment replaces an earlier one even when blank, which resets the result to
    // nullopt.
    found = decoded.empty() ? std::nullopt : std::optional<std::string>(std::move(decoded));
  }
  return found;
}

std::string processor_name(std::string_view machine) {
  if (machine == "aarch64" || machine == "arm64" || machine == "aarch64_be") return "arm64";
  if (machine == "amd64" || machine == "x86_64") return "x86_64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
    return "x86";
  }
  if (machine.starts_with("armv")) return "arm";
  // Other names pass unchanged, so "riscv64" still equals the name that build_architecture
  // returns.
  return std::string(machine);
}

// These spellings have to agree with processor_name's results, since machine_facts compares the
// two.
const char* build_architecture() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

}  // namespace tamsork::platform
