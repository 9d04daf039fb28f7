#include "cli_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace pelta::cli {

namespace fs = std::filesystem;

namespace {

// The user's cache folder + "Pelta/" first (created user-only), then $TMPDIR and /tmp.
std::vector<std::string> TempRoots() {
  std::vector<std::string> roots;
  std::string cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = std::string(x) + "/";
  else if (const char* h = std::getenv("HOME"); h && *h) cache = std::string(h) + "/.cache/";
  if (!cache.empty()) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    const std::string pelta = cache + "Pelta/";
    if (::mkdir(pelta.c_str(), 0700) == 0 || errno == EEXIST) roots.push_back(pelta);
  }
  if (const char* t = std::getenv("TMPDIR"); t && *t) roots.push_back(std::string(t) + "/");
  roots.push_back("/tmp/");
  return roots;
}

}  // namespace

std::string PlainMessage(const std::string& message) {
  static const std::string marker = " error raised, with message : ";
  std::string text = message;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    auto kind = at;  // the error class name before the marker
    while (kind > 0 && text[kind - 1] != ' ') --kind;
    text.erase(kind, at + marker.size() - kind);
  }
  return text;
}

PrivateTempFolder::PrivateTempFolder() {
  for (const std::string& root : TempRoots()) {
    std::string pattern = root + "pelta-cli-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      path_ = pattern + "/";
      return;
    }
  }
}

PrivateTempFolder::~PrivateTempFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace pelta::cli
