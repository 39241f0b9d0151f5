/*
 * Gives the shell the front-end pack linked into the binary and the script hashes that go with it.
 * The arrays are declared without a length, so each function passes the start address together
 * with its separate size symbol.
 */
#include "shell/assets.hpp"

// Defined by the assembly that tamsork_embed_assets (src/CMakeLists.txt) generates.
extern "C" const unsigned char tamsork_frontend_pack[];
extern "C" const std::uint64_t tamsork_frontend_pack_size;
extern "C" const unsigned char tamsork_frontend_pack_script_hashes[];
extern "C" const std::uint64_t tamsork_frontend_pack_script_hashes_size;

namespace tamsork::shell {

AssetTable embedded_assets() {
  return embedded_pack_table(tamsork_frontend_pack, tamsork_frontend_pack_size);
}

std::span<const std::string_view> embedded_script_hashes() {
  return embedded_hash_list(tamsork_frontend_pack_script_hashes,
                            tamsork_frontend_pack_script_hashes_size);
}

}  // namespace tamsork::shell
