#pragma once

// Ed25519 signatures of update archives.
//
// Both the public key and a signature are two-line text files, and the configuration and the
// release document carry the Base64 text (standard alphabet, padded) of the whole file:
//
//   <comment line: free text for people, not covered by any signature>\n
//   <Base64 of the raw bytes: 32 for a public key, 64 for a signature>\n
//
// A signature is the detached Ed25519 signature of the archive's exact bytes, as served at the
// release's "url". A "\r\n" line end and a missing final line end are accepted when reading.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsork::core {

using UpdatePublicKey = std::array<unsigned char, 32>;
using UpdateSignature = std::array<unsigned char, 64>;

// The key in the configured text. Throws UpdaterError naming what is wrong.
UpdatePublicKey parse_update_public_key(std::string_view configured);

// The signature in a release's "signature" text. Throws UpdaterError naming what is wrong.
UpdateSignature parse_update_signature(std::string_view text);

// Whether `signature` by `key` covers the bytes of the file at `path`. Throws UpdaterError
// when the file cannot be read.
bool verify_update_file(const std::filesystem::path& path, const UpdateSignature& signature,
                        const UpdatePublicKey& key);

// The texts of the two files in the form above, for those who publish releases.
std::string encode_update_public_key(const UpdatePublicKey& key, std::string_view comment);
std::string encode_update_signature(const UpdateSignature& signature, std::string_view comment);

}  // namespace tamsork::core
