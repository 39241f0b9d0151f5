// tamsork-embed-assets <dist-folder> <output.pack> <output.hashes>
//
// Build-time tool: writes the asset pack of every file below the dist folder (the format is
// in shell/assets.hpp), which the build then assembles into the program with `.incbin`. Each
// distinct content is compressed with Brotli once; entries are sorted by key. Beside it, the
// hash of every script entry (shell/script_hash.hpp), one line each, in key order.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/script_hash.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliQuality = 11;     // the densest: it runs once per build, not per request
constexpr int kBrotliWindowBits = 22;  // a 4 MiB window

struct Entry {
  std::string key;
  std::size_t blob;  // index into the distinct contents
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return content;
}

std::string compress(const std::string& content, const fs::path& path) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("cannot compress " + path.string());
  }
  out.resize(size);
  return out;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The pack as shell/assets.hpp reads it: the magic, the entry count, each entry's key and the
// offset and size of its stream, then the streams.
std::string pack(const std::vector<Entry>& entries, const std::vector<std::string>& blobs) {
  std::string index;
  index.append(tamsork::shell::kAssetPackMagic);
  put_u32(index, static_cast<std::uint32_t>(entries.size()));
  std::size_t index_size = index.size();
  for (const Entry& entry : entries) index_size += 4 + entry.key.size() + 8 + 8;

  std::vector<std::uint64_t> offsets;
  std::uint64_t offset = index_size;
  for (const std::string& blob : blobs) {
    offsets.push_back(offset);
    offset += blob.size();
  }
  for (const Entry& entry : entries) {
    put_u32(index, static_cast<std::uint32_t>(entry.key.size()));
    index += entry.key;
    put_u64(index, offsets[entry.blob]);
    put_u64(index, blobs[entry.blob].size());
  }
  for (const std::string& blob : blobs) index += blob;
  return index;
}

// Written beside the target and renamed, so an interrupted run leaves no half file behind.
void write_file(const fs::path& output, const std::string& content) {
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + partial.string());
    out << content;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, output);
}

int run(const fs::path& dist, const fs::path& pack_output, const fs::path& hashes_output) {
  if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a folder");

  std::vector<std::pair<std::string, fs::path>> files;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    files.emplace_back("/" + item.path().lexically_relative(dist).generic_string(), item.path());
  }
  std::sort(files.begin(), files.end());

  std::vector<Entry> entries;
  std::vector<std::string> blobs;
  std::map<std::string, std::size_t> blob_of_content;
  std::string hashes;
  for (const auto& [key, path] : files) {
    std::string content = read_file(path);
    if (tamsork::shell::is_script_key(key)) hashes += tamsork::shell::script_hash(content) + "\n";
    auto found = blob_of_content.find(content);
    if (found == blob_of_content.end()) {
      blobs.push_back(compress(content, path));
      found = blob_of_content.emplace(std::move(content), blobs.size() - 1).first;
    }
    entries.push_back(Entry{key, found->second});
  }

  write_file(pack_output, pack(entries, blobs));
  write_file(hashes_output, hashes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tamsork-embed-assets <dist-folder> <output.pack> <output.hashes>\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "tamsork-embed-assets: " << e.what() << '\n';
    return 1;
  }
}
