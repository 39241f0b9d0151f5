/*
 * Reads and writes the two-line key and signature files and checks a file against a detached
 * Ed25519 signature with libsodium. Reading peels off two layers of Base64, one around the whole
 * file and one around its second line, and demands an exact byte count; writing adds the same
 * layers in reverse. The public functions each initialise the library before doing anything else.
 */
#include "updater/updater_signature.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "tamsork_system/file_io.hpp"
#include "updater/updater_error.hpp"

namespace tamsork::core {
namespace {

void ensure_sodium() {
  // sodium_init may be called repeatedly: it returns 1 when already initialised, and only a
  // negative result is a failure.
  if (sodium_init() < 0) throw UpdaterError("The signature library could not be initialised");
}

std::optional<std::string> base64_decode(std::string_view text) {
  // The text's own length is room enough, since four Base64 characters decode to at most three
  // bytes.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, the decoder can succeed while stopping at a foreign
  // character; comparing it with the end of the text refuses such leftovers. No characters are
  // skipped, so a line break inside the text is refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the NUL: 32 bytes need 45 characters of buffer and leave 44 of text.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The raw bytes on the second line of the two-line file whose Base64 is `text`.
template <std::size_t N>
std::array<unsigned char, N> parse_two_line_file(std::string_view text, const std::string& what) {
  const auto file = base64_decode(text);
  if (!file) throw UpdaterError("The " + what + " is not valid Base64");
  std::vector<std::string_view> lines;
  // The lines are views into the decoded file, which stays alive until the function returns.
  std::string_view rest = *file;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final line end adds no extra line: "c\nK" and "c\nK\n" both give two, while "c\nK\n\n"
    // gives three and is refused.
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  if (lines.size() != 2) {
    throw UpdaterError("The " + what + " must hold two lines, a comment and the " + what);
  }
  const auto raw = base64_decode(lines[1]);
  // The exact size check also keeps the copy below within the fixed array.
  if (!raw || raw->size() != N) {
    throw UpdaterError("The " + what + " line does not hold " + std::to_string(N) +
                       " Base64-encoded bytes");
  }
  std::array<unsigned char, N> bytes{};
  std::copy(raw->begin(), raw->end(), bytes.begin());
  return bytes;
}

// The comment must be a single line; a line end inside it would produce a file that
// parse_two_line_file refuses.
std::string two_line_file(std::string_view comment, std::string_view raw) {
  std::string file(comment);
  file += '\n';
  file += base64_encode(raw);
  file += '\n';
  return base64_encode(file);
}

}  // namespace

UpdatePublicKey parse_update_public_key(std::string_view configured) {
  ensure_sodium();
  return parse_two_line_file<32>(configured, "public key");
}

UpdateSignature parse_update_signature(std::string_view text) {
  ensure_sodium();
  return parse_two_line_file<64>(text, "signature");
}

// False means the signature does not match; a file that cannot be opened, examined or mapped
// throws instead.
bool verify_update_file(const std::filesystem::path& path, const UpdateSignature& signature,
                        const UpdatePublicKey& key) {
  ensure_sodium();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw UpdaterError("Failed to read the downloaded update: " + system::os_error_cause(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw UpdaterError("Failed to read the downloaded update: " + system::os_error_cause(error));
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file is verified as an empty message without a
  // mapping.
  if (size == 0) {
    ::close(fd);
    return crypto_sign_verify_detached(signature.data(), nullptr, 0, key.data()) == 0;
  }
  // Verification takes the message as one contiguous buffer, which the mapping supplies without a
  // separate copy in memory. The file must not shrink meanwhile, as touching pages past its end
  // raises SIGBUS. The mapping outlives the descriptor, which is therefore closed at once.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) {
    throw UpdaterError("Failed to read the downloaded update: " + system::os_error_cause(error));
  }
  const bool valid =
      crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(mapped), size,
                                  key.data()) == 0;
  ::munmap(mapped, size);
  return valid;
}

std::string encode_update_public_key(const UpdatePublicKey& key, std::string_view comment) {
  ensure_sodium();
  return two_line_file(comment,
                       std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::string encode_update_signature(const UpdateSignature& signature, std::string_view comment) {
  ensure_sodium();
  return two_line_file(
      comment, std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

}  // namespace tamsork::core
