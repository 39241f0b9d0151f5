#include "tamsork_system/path_text.hpp"

#include <system_error>

namespace tamsork::system {

std::string join_path_text(std::string_view base, std::string_view rest) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::string absolute_path_text(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return "./" + path;
  return absolute.string();
}

std::string replace_tilde(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  if (!path.starts_with("~/")) return std::string(path);
  std::string_view rest = path.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return join_path_text(home, rest);
}

}  // namespace tamsork::system
