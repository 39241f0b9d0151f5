#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tamsork {

// What the cleanup stops, in this order.
struct ShutdownSteps {
  std::function<void()> stop_all_watchers;
  std::function<void()> shutdown_all_agents;
};

inline constexpr std::chrono::milliseconds kShutdownLimit{3000};

// The main window has been destroyed. With other windows still open the application stays up
// and nothing is stopped; otherwise the steps run on a thread of their own, bounded by
// `limit`, and this returns when they finished or the limit passed. True when it cleaned up.
bool handle_main_window_destroyed(const std::vector<std::string>& open_windows,
                                  const ShutdownSteps& steps,
                                  std::chrono::milliseconds limit = kShutdownLimit);

}  // namespace tamsork
