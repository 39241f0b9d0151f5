/*
 * Runs a program and reduces its output to one trimmed string, folding every kind of failure into
 * nullopt.
 */
#include "platform/process.hpp"

#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::platform {

std::optional<std::string> run_command_stdout(const std::string& program,
                                              const std::vector<std::string>& arguments) {
  ProcessResult result = run_process(program, arguments);
  if (!result.started || result.exit_status != 0) return std::nullopt;
  // Decoding comes before trimming, so trim works on valid UTF-8.
  std::string decoded = tamsork_db::utf8::lossy(result.standard_output);
  std::string trimmed(tamsork_notebook::text::trim(decoded));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace tamsork::platform
