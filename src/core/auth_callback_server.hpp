#pragma once

// The shared state `server`: the stop handle of the running sign-in callback server.

namespace tamsork::commands {

class AuthCallbackServer {};

}  // namespace tamsork::commands
