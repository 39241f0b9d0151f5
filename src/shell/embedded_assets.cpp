#include "shell/assets.hpp"

// Defined by the assembly that tamsork_embed_assets (src/CMakeLists.txt) generates.
extern "C" const unsigned char tamsork_frontend_pack[];
extern "C" const std::uint64_t tamsork_frontend_pack_size;

namespace tamsork::shell {

AssetTable embedded_assets() {
  return embedded_pack_table(tamsork_frontend_pack, tamsork_frontend_pack_size);
}

}  // namespace tamsork::shell
