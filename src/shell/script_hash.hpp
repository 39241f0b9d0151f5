#pragma once

// The hash by which a content-security policy admits a script: "'sha256-" + the Base64 form
// (with padding) of the SHA-256 digest of the script's content + "'".

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace tamsork::shell {

inline std::string script_hash(std::string_view content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];  // with its closing NUL
  const int length = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text), length) + "'";
}

// Whether an entry of the embedded front-end is a script, by its key.
inline bool is_script_key(std::string_view key) { return key.ends_with(".js"); }

}  // namespace tamsork::shell
