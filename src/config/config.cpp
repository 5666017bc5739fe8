/*
 * Turns a YAML text and two optional prompt files into a checked Config. Load chains the steps on
 * a local copy: read the file, parse it, add the prompts, check the listen address and the name
 * lists; the first error text stops the chain. Parsing loads libyaml's node tree into a Document
 * and copies values through two tables that pair key names with Config members. Errors travel as
 * returned strings, empty meaning success, until LoadOrExit either ends the process with one or
 * stores the result in Conf.
 */
#include "config/config.hpp"

#include <yaml.h>

#include <boost/asio/ip/address.hpp>

#include "platform/clock.hpp"
#include "platform/console_sink.hpp"
#include "platform/console_window.hpp"
#include "web/trust.hpp"
#include "web/url.hpp"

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

// Pairs a YAML key with the member it fills, so that ParseInto handles a new string setting once
// it has a Config field and a row in the table.
struct Key {
  const char* name;
  std::string Config::*field;
};

constexpr Key kKeys[] = {
    {"difyurl", &Config::Difyurl},       {"token", &Config::Token},
    {"jobmatchplatform", &Config::Jobmatchplatform}, {"cozeurl", &Config::Cozeurl},
    {"cozejobbotid", &Config::Cozejobbotid},         {"cozecompanybotid", &Config::Cozecompanybotid},
    {"listen", &Config::Listen},         {"openaiurl", &Config::Openaiurl},
    {"openaikey", &Config::Openaikey},   {"openaimodel", &Config::Openaimodel},
};

// Keys whose value is a list of strings; absent or null leaves the list unset.
struct ListKey {
  const char* name;
  std::optional<std::vector<std::string>> Config::*field;
};

constexpr ListKey kListKeys[] = {{"hosts", &Config::Hosts}, {"origins", &Config::Origins}};

// One parsed YAML document, freed with it.
class Document {
 public:
  // Parses the first document of `text`; the error text is empty on success.
  std::string Load(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return "yaml: out of memory";
    // The parser reads from the caller's buffer, so `text` has to stay alive until the load below
    // has finished.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string err;
    if (yaml_parser_load(&parser, &doc_)) {
      loaded_ = true;
    } else {
      // The message has to be built before yaml_parser_delete, which clears the fields it is read
      // from.
      err = ParserError(parser);
    }
    yaml_parser_delete(&parser);
    return err;
  }
  ~Document() {
    // After a failed load there is no document to free.
    if (loaded_) yaml_document_delete(&doc_);
  }
  // Null for an empty document.
  yaml_node_t* Root() { return yaml_document_get_root_node(&doc_); }
  yaml_node_t* Node(int index) { return yaml_document_get_node(&doc_, index); }

 private:
  static std::string ParserError(const yaml_parser_t& p) {
    std::string text = "yaml: line " + std::to_string(p.problem_mark.line + 1) + ": " +
                       (p.problem ? p.problem : "unknown problem parsing YAML content");
    // "while scanning a quoted scalar": where the unfinished construct began.
    if (p.context) text += " (" + std::string(p.context) + " from line " + std::to_string(p.context_mark.line + 1) + ")";
    return text;
  }
  yaml_document_t doc_{};
  bool loaded_ = false;
};

int LineOf(const yaml_node_t* n) { return static_cast<int>(n->start_mark.line) + 1; }

std::string ScalarOf(const yaml_node_t* n) {
  return std::string(reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length);
}

// A plain scalar that YAML reads as null: empty, "~" or "null" in any of its three spellings.
bool IsNull(const yaml_node_t* n) {
  // The style decides: a plain null is null, while a quoted "null" or "" stays a string.
  if (n->type != YAML_SCALAR_NODE || n->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  std::string v = ScalarOf(n);
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

const char* KindTag(const yaml_node_t* n) {
  switch (n->type) {
    case YAML_SEQUENCE_NODE: return "!!seq";
    case YAML_MAPPING_NODE: return "!!map";
    // A scalar that is not null is called !!str whatever it looks like, a number included.
    default: return IsNull(n) ? "!!null" : "!!str";
  }
}

std::string UnmarshalError(const yaml_node_t* n, const std::string& detail) {
  return "yaml: unmarshal errors: line " + std::to_string(LineOf(n)) + ": " + detail;
}

// "cannot unmarshal !!seq into string"; a scalar is quoted ("!!str `text`").
std::string CannotUnmarshal(const yaml_node_t* n, const char* into) {
  std::string what = KindTag(n);
  if (n->type == YAML_SCALAR_NODE && !IsNull(n)) what += " `" + ScalarOf(n) + "`";
  return UnmarshalError(n, "cannot unmarshal " + what + " into " + into);
}

std::string ReadList(Document& doc, yaml_node_t* value, std::optional<std::vector<std::string>>& out) {
  if (IsNull(value)) {
    // Null makes the list unset, whereas "[]" further down gives a list that is set but empty.
    out.reset();
    return {};
  }
  if (value->type != YAML_SEQUENCE_NODE) return CannotUnmarshal(value, "[]string");
  // Collected apart from `out`, so that a bad item halfway leaves the caller's list as it was.
  std::vector<std::string> items;
  for (auto* item = value->data.sequence.items.start; item < value->data.sequence.items.top; ++item) {
    yaml_node_t* n = doc.Node(*item);
    if (n == nullptr) continue;
    if (n->type != YAML_SCALAR_NODE) return CannotUnmarshal(n, "string");
    // A null item is kept as an empty string; in `hosts`, CheckHostsAndOrigins then refuses it.
    items.push_back(IsNull(n) ? std::string() : ScalarOf(n));
  }
  out = std::move(items);
  return {};
}

std::string ParseInto(std::string_view text, Config& out) {
  Document doc;
  if (std::string err = doc.Load(text); !err.empty()) return err;
  yaml_node_t* root = doc.Root();
  if (root == nullptr || IsNull(root)) return {};  // empty, comments only, or "~"
  if (root->type != YAML_MAPPING_NODE) return CannotUnmarshal(root, "config.Config");
  // Line of each known key's first occurrence (the string keys, then the list keys), 0 = not seen.
  int seen_at[std::size(kKeys) + std::size(kListKeys)] = {};
  // The pairs hold node numbers rather than nodes, hence the lookups through the document; `top`
  // points just past the last pair in use.
  for (auto* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
    yaml_node_t* key = doc.Node(pair->key);
    yaml_node_t* value = doc.Node(pair->value);
    if (key == nullptr || value == nullptr || IsNull(key)) continue;
    if (key->type != YAML_SCALAR_NODE) return CannotUnmarshal(key, "string");
    const std::string name = ScalarOf(key);
    // YAML itself allows a repeated key; a second value is an error here.
    auto note_seen = [&](int& seen) -> std::string {
      if (seen != 0) return UnmarshalError(key, "field " + name + " already set in type config.Config");
      seen = LineOf(key);
      return {};
    };
    // A key found in neither table matches no row and is passed over without an error.
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      if (name != kKeys[i].name) continue;
      if (std::string err = note_seen(seen_at[i]); !err.empty()) return err;
      if (IsNull(value)) {
        out.*kKeys[i].field = std::string();
      } else if (value->type == YAML_SCALAR_NODE) {
        out.*kKeys[i].field = ScalarOf(value);  // numbers and booleans as written
      } else {
        return CannotUnmarshal(value, "string");
      }
    }
    for (size_t i = 0; i < std::size(kListKeys); ++i) {
      if (name != kListKeys[i].name) continue;
      // The list keys' slots follow those of the string keys: with ten string keys, "hosts" uses
      // slot 10 and "origins" slot 11.
      if (std::string err = note_seen(seen_at[std::size(kKeys) + i]); !err.empty()) return err;
      if (std::string err = ReadList(doc, value, out.*kListKeys[i].field); !err.empty()) return err;
    }
  }
  return {};
}

// The message goes out before the window is held, so it can be read while the window stays open.
[[noreturn]] void fail(const std::string& message) {
  platform::PrintError(platform::LocalClockText(std::chrono::system_clock::now()) + " " + message + "\n");
  platform::HoldWindowBeforeExit();
  std::exit(1);
}

std::string SystemText(const char* op, const std::string& path, int err) {
  std::string text = std::generic_category().message(err);
  // System texts read as "no such file or directory", in the middle of a sentence.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return std::string(op) + " " + path + ": " + text;
}

// Reads the whole file; the error text is empty on success.
std::string ReadFile(const std::string& path, std::string& out) {
  // The C standard does not require fopen to set errno; clearing it first keeps an older error out
  // of the message, and ENOENT stands in when none was set.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return SystemText("open", path, errno != 0 ? errno : ENOENT);
  char buf[8192];
  size_t n;
  errno = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  // Taken before fclose, which may change errno.
  const int err = errno != 0 ? errno : EIO;
  std::fclose(f);
  if (failed) return SystemText("read", path, err);
  return {};
}

// The folder part of a path, with its separator ("" for a bare file name).
std::string FolderOf(const std::string& path) {
  // Either kind of slash counts: "conf/config.yml" gives "conf/", and a bare "config.yml" gives
  // "", which leaves the prompt files relative to the working directory.
  const auto sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// Reads a file that may be absent (nullopt then); the error text is empty on success.
std::string ReadOptionalFile(const std::string& path, std::optional<std::string>& out) {
  errno = 0;
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  // Only ENOENT counts as absent. After any other failure to open, ReadFile below tries again and
  // supplies the error text, so an unreadable prompt file is not mistaken for a missing one.
  if (probe == nullptr && errno == ENOENT) {
    out.reset();
    return {};
  }
  if (probe != nullptr) std::fclose(probe);
  std::string text;
  if (std::string err = ReadFile(path, text); !err.empty()) return err;
  out = std::move(text);
  return {};
}

}  // namespace

std::string LoadPrompts(const std::string& configPath, Config& out) {
  const std::string folder = FolderOf(configPath);
  if (std::string err = ReadOptionalFile(folder + kJobmatchPromptFile, out.JobmatchPrompt); !err.empty()) return err;
  // When this second file fails, the first prompt is already stored in `out`; Load is unaffected
  // because it passes a local Config and drops it on error.
  return ReadOptionalFile(folder + kCompanyPromptFile, out.CompanyPrompt);
}

std::string LoadFromText(std::string_view yaml, Config& out) {
  // Starting from a fresh Config means that keys missing from the text end up empty instead of
  // keeping older values.
  Config parsed;
  try {
    std::string err = ParseInto(yaml, parsed);
    if (!err.empty()) return err;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "yaml: unknown error";
  }
  // This replaces the whole of `out`, prompts included, so LoadPrompts has to run after it, as it
  // does in Load.
  out = std::move(parsed);
  return {};
}

std::string ParseListen(std::string_view text, ListenAddress& out) {
  if (text.empty()) {
    out = ListenAddress{};
    return {};
  }
  const std::string shown(text);
  // The last colon separates the port, so "[::1]:9999" splits into "[::1]" and "9999".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return "缺少端口";
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  unsigned long number = 0;
  // The length and digit tests come first so that stoul can neither throw nor overflow: "70000"
  // passes them and is then refused by the range test, as is "0".
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      (number = std::stoul(std::string(port))) == 0 || number > 65535)
    return "端口须为 1 到 65535 的整数";
  std::string address;
  if (host.empty()) {
    address = "0.0.0.0";
  } else if (host == "localhost") {
    address = "127.0.0.1";
  } else {
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(std::string(host), ec);
    // An IPv6 address needs its brackets, so that its own colons are not read as the port's.
    if (ec || ip.is_v6() != bracketed) return "主机须为 IP 地址（IPv6 写在方括号中）或 localhost";
    // The normalised form has no brackets, so "[0:0:0:0:0:0:0:1]" is stored as "::1".
    address = ip.to_string();
  }
  out.host = address;
  out.port = static_cast<uint16_t>(number);
  out.shown = shown;
  return {};
}

// Stops at the first bad entry, hosts before origins; an unset list is treated as empty and
// passes.
std::string CheckHostsAndOrigins(const Config& c) {
  for (const auto& host : c.Hosts.value_or(std::vector<std::string>{}))
    if (host.empty() || host.find_first_of(":/[]@* \t") != std::string::npos)
      return "配置项 hosts 无效: \"" + host + "\": 应为主机名，不含端口（例如 mypc.local）";
  for (const auto& origin : c.Origins.value_or(std::vector<std::string>{}))
    if (std::string err = web::OriginPatternError(origin); !err.empty())
      return "配置项 origins 无效: \"" + origin + "\": " + err + "（例如 chrome-extension://*）";
  return {};
}

std::string ListenWarning(const ListenAddress& listen) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(listen.host, ec);
  // The whole 127.x.x.x range counts as loopback, as does ::1. A host that does not parse gets the
  // warning too.
  if (!ec && ip.is_loopback()) return {};
  return "[WEB-debug] [WARNING] Listening on " + listen.shown +
         " is not limited to this machine: Kesa asks no password, so anyone who reaches it can read and change "
         "the profile, the Coze token and the postings. Set listen: \"127.0.0.1:9999\" unless other machines "
         "must reach it.";
}

std::string ConfigLine(const Config& c) {
  // A key in the address's query or user-info stays off the console.
  const std::string url = web::RedactUrl(c.Difyurl);
  // An empty token still leaves the spaces on both sides of it, so the line then shows two in a
  // row.
  return "{" + url + " " + (c.Token.empty() ? "" : "***") + " " + c.Jobmatchplatform + "}";
}

std::string Load(const std::string& path, Config& out) {
  std::string text;
  if (std::string err = ReadFile(path, text); !err.empty()) return "无法读取文件: " + err;
  Config c;
  if (std::string err = LoadFromText(text, c); !err.empty()) return "无法解析 YAML: " + err;
  if (std::string err = LoadPrompts(path, c); !err.empty()) return "无法读取文件: " + err;
  // Used only for the check and then dropped; the Config keeps `listen` as text.
  ListenAddress listen;
  if (std::string err = ParseListen(c.Listen, listen); !err.empty())
    return "配置项 listen 无效: \"" + c.Listen + "\": " + err + "（应为 主机:端口，例如 127.0.0.1:9999）";
  if (std::string err = CheckHostsAndOrigins(c); !err.empty()) return err;
  // Reached only when each step has succeeded, so a failed load leaves the caller's settings as
  // they were.
  out = std::move(c);
  return {};
}

void LoadOrExit(const std::string& path) {
  Config c;
  // fail does not return, so Conf is never replaced by settings that did not load.
  if (std::string err = Load(path, c); !err.empty()) fail(err);
  Conf = std::move(c);
  platform::Print(ConfigLine(Conf) + "\n");
}

}  // namespace config
