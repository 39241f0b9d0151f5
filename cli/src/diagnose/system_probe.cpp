/*
 * Fills the machine line from a single `machine_facts` call; the "Mac: " label is fixed text,
 * whatever system the facts name.
 */
#include "diagnose/system_probe.hpp"

namespace tamsork::cli::diagnose {

std::string machine_line(SystemProbe& probe) {
  const system::MachineFacts facts = system::machine_facts(probe);
  std::string line = "Mac: ";
  line += facts.system_name.value_or("Linux (version unknown)");
  line += ", " + facts.processor;
  if (facts.translated) line += ", running under emulation";
  line += "\n";
  return line;
}

}  // namespace tamsork::cli::diagnose
