#include "config/config.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iterator>
#include <system_error>

namespace config {

Config Conf;

namespace {

struct Key {
  const char* name;
  std::string Config::*field;
};

constexpr Key kKeys[] = {
    {"difyurl", &Config::Difyurl},       {"token", &Config::Token},
    {"jobmatchplatform", &Config::Jobmatchplatform}, {"cozeurl", &Config::Cozeurl},
    {"cozejobbotid", &Config::Cozejobbotid},         {"cozecompanybotid", &Config::Cozecompanybotid},
};

int line_of(const YAML::Node& n) { return n.Mark().line + 1; }

const char* kind_tag(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "!!seq";
    case YAML::NodeType::Map: return "!!map";
    case YAML::NodeType::Scalar: return "!!str";
    default: return "!!null";
  }
}

std::string unmarshal_error(const YAML::Node& n, const std::string& detail) {
  return "yaml: unmarshal errors: line " + std::to_string(line_of(n)) + ": " + detail;
}

std::string parse_into(std::string_view text, Config& out) {
  // Load keeps only the first document, as a decoder of one record does.
  YAML::Node root = YAML::Load(std::string(text));
  if (root.IsNull() || !root.IsDefined()) return {};  // empty, comments only, or "~"
  if (!root.IsMap()) {
    std::string what = kind_tag(root);
    if (root.IsScalar()) what += " `" + root.Scalar() + "`";
    return unmarshal_error(root, "cannot unmarshal " + what + " into config.Config");
  }
  int seen_at[std::size(kKeys)] = {};  // line of each known key's first occurrence, 0 = not seen
  for (const auto& entry : root) {
    const YAML::Node& key = entry.first;
    const YAML::Node& value = entry.second;
    if (key.IsNull()) continue;
    if (!key.IsScalar()) return unmarshal_error(key, std::string("cannot unmarshal ") + kind_tag(key) + " into string");
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      if (key.Scalar() != kKeys[i].name) continue;
      // The YAML library keeps a repeated key silently; a second value is an error here.
      if (seen_at[i] != 0)
        return unmarshal_error(key, "field " + key.Scalar() + " already set in type config.Config");
      seen_at[i] = line_of(key);
      if (value.IsNull() || !value.IsDefined()) {
        out.*kKeys[i].field = std::string();
      } else if (value.IsScalar()) {
        out.*kKeys[i].field = value.Scalar();  // numbers and booleans as written
      } else {
        return unmarshal_error(value, std::string("cannot unmarshal ") + kind_tag(value) + " into string");
      }
    }
  }
  return {};
}

// "YYYY/MM/DD HH:MM:SS" of the local clock, the stamp of a fatal start-up line.
std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

[[noreturn]] void fail(const std::string& message) {
  std::string line = local_stamp() + " " + message + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

std::string system_text(const char* op, const std::string& path, int err) {
  std::string text = std::generic_category().message(err);
  // System texts read as "no such file or directory", in the middle of a sentence.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return std::string(op) + " " + path + ": " + text;
}

// Reads the whole file; the error text is empty on success.
std::string read_file(const std::string& path, std::string& out) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return system_text("open", path, errno != 0 ? errno : ENOENT);
  char buf[8192];
  size_t n;
  errno = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno != 0 ? errno : EIO;
  std::fclose(f);
  if (failed) return system_text("read", path, err);
  return {};
}

}  // namespace

std::string LoadFromText(std::string_view yaml, Config& out) {
  Config parsed;
  try {
    std::string err = parse_into(yaml, parsed);
    if (!err.empty()) return err;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "yaml: unknown error";
  }
  out = std::move(parsed);
  return {};
}

std::string ConfigLine(const Config& c) {
  return "{" + c.Difyurl + " " + (c.Token.empty() ? "" : "***") + " " + c.Jobmatchplatform + "}";
}

void LoadOrExit(const std::string& path) {
  std::string text;
  if (std::string err = read_file(path, text); !err.empty()) fail("无法读取文件: " + err);
  Config c;
  if (std::string err = LoadFromText(text, c); !err.empty()) fail("无法解析 YAML: " + err);
  Conf = std::move(c);
  std::string line = ConfigLine(Conf) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace config
