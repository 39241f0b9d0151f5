#pragma once

// The two address schemes of the app's web views: `tamsork://`, which serves the embedded
// front-end with its content policy, and `asset://`, which serves local files inside the
// asset scope to the app's own page.

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace tamsork::shell {

class AssetScope;

inline constexpr const char* kScheme = "tamsork";
inline constexpr const char* kAssetScheme = "asset";
// The origin of the app's own page.
inline constexpr const char* kOrigin = "tamsork://localhost";

// Registers both schemes on `context`. `scope` is read at each request (null: every local file
// is refused) and must outlive the context.
void register_uri_schemes(WebKitWebContext* context, const std::shared_ptr<AssetScope>* scope);

}  // namespace tamsork::shell
