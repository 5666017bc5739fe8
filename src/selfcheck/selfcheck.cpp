/*
 * Checks an installation and reports the result as a table with repair hints. CheckCommand loads
 * the config, chooses the judge, opens the database when its file exists, and passes the resulting
 * Facts to Run, which builds one Entry per check in a fixed order. TestAi optionally sends a
 * sample posting through the chosen judge and yields a further entry. Table formats the entries,
 * and AnyFailed turns them into the exit code. The checks read the global config::Conf,
 * judge::Current() and dao::Db(), so these must be set up before Run or TestAi is called.
 */
#include "selfcheck/selfcheck.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "app/version.hpp"
#include "config/config.hpp"
#include "dao/dao.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "judge/judge.hpp"
#include "orm/trace.hpp"
#include "platform/console_sink.hpp"
#include "service/ai_call_service.hpp"
#include "service/ai_settings.hpp"
#include "service/json_obj_service.hpp"
#include "text/case.hpp"

namespace selfcheck {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kGiB = 1024ull * 1024 * 1024;
// Size of the page read both for the failure rate in AiCallsEntry and for the search in
// NewestSelfCheckCall; a self-check call further back than this is not found.
constexpr int64_t kRecentCalls = 20;
// Ties a test request to its stored record: TestAi passes it to JudgePosting, and
// NewestSelfCheckCall looks for the same text in Purpose.
constexpr const char* kPurpose = "selfcheck";

// Names the three files together because SQLite's -wal file can hold committed pages not yet
// copied into the main file; a database restored next to a foreign -wal would not match it.
const char* const kRestoreHint = "停止 Kesa，把 test.db 连同 test.db-wal、test.db-shm 一起从备份恢复。";
const char* const kProfileHint = "打开仪表盘的「个人资料」面板（按 7），填写后保存一次。";

// An omitted hint stays empty, and Table then prints no second line for the entry.
Entry Make(const char* key, const char* level, std::string title, std::string detail, std::string hint = {}) {
  return {key, level, std::move(title), std::move(detail), std::move(hint)};
}

// Runs one check; a check that throws is reported as its own failure, with `hint`.
Entry Guarded(const char* key, const char* title, const std::function<Entry()>& check, std::string hint = {}) {
  try {
    return check();
  } catch (const std::exception& e) {
    // Reuses the key and title of the check, so a thrown error takes the row the check itself
    // would have filled.
    return Make(key, kFail, title, std::string("检查出错: ") + e.what(), std::move(hint));
  }
}

// The stored profile; nullopt with `why` filled when there is none or it cannot be read.
std::optional<dto::MyInfo> StoredProfile(bool databaseOpen, std::string& why) {
  if (!databaseOpen) {
    // ProfileEntry compares with exactly this text to tell "nothing saved yet" from "saved but
    // unreadable", so both places must change together.
    why = "EOF";
    return std::nullopt;
  }
  json::ParseResult doc = service::jsonObjServiceImpl{}.ReadJsonObj(service::kMyInfoKey);
  if (!doc.ok()) {
    why = doc.error;
    return std::nullopt;
  }
  return service::ReadMyInfo(doc.value);
}

// Both sides are lowered, so ASCII case does not matter: "Connect" in an error text matches
// "connect".
bool Contains(const std::string& text, std::string_view part) {
  return text::LowerAscii(text).find(text::LowerAscii(part)) != std::string::npos;
}

Entry VersionEntry() { return Make("version", kOk, "版本", std::string(app::Version())); }

Entry ConfigEntry(const Facts& facts) {
  if (!facts.configError.empty())
    return Make("config", kFail, "配置文件", "config.yml 无法使用: " + facts.configError,
                "运行 kesa --init 用默认设置创建 config.yml，或照 config.example.yml 改正后重新启动。");
  return Make("config", kOk, "配置文件", "已读取 config.yml");
}

Entry AiServiceEntry(const std::optional<dto::MyInfo>& profile) {
  const judge::Judge::Setup setup = judge::Current()->DescribeSetup(profile ? profile->CozeToken : std::string());
  // A non-empty fix is the sign of an incomplete set-up and is shown as the hint; the detail is
  // shown either way.
  if (!setup.fix.empty()) return Make("aiService", kFail, "AI 服务", setup.detail, setup.fix);
  return Make("aiService", kOk, "AI 服务", setup.detail);
}

Entry ProfileEntry(const std::optional<dto::MyInfo>& profile, const std::string& why) {
  if (!profile) {
    if (why == "EOF")
      return Make("profile", kFail, "个人资料", "还没有保存个人资料：插件发来的职位不会被保存（回复 EOF）。",
                  kProfileHint);
    return Make("profile", kFail, "个人资料", "保存的个人资料无法读取: " + why, kProfileHint);
  }
  return Make("profile", kOk, "个人资料",
              fmt::format("已保存（个人简介 {} 字节，求职条件 {} 字节）", profile->BasicInfo.size(),
                          profile->LimitInfo.size()));
}

Entry ExclusionEntry(const std::optional<dto::MyInfo>& profile) {
  int64_t words = 0;
  // Empty words are left out of the count: a list of one word and one blank reports 1, and a list
  // of blanks reads the same as having no list.
  if (profile && profile->JobExclusion)
    words = std::count_if(profile->JobExclusion->begin(), profile->JobExclusion->end(),
                          [](const std::string& w) { return !w.empty(); });
  if (words == 0) return Make("exclusion", kOk, "排除词", "没有排除词");
  return Make("exclusion", kOk, "排除词", fmt::format("{} 个：职位名称包含其中之一即被屏蔽", words));
}

// Compares text, so it expects a numeric address: the prefix covers the whole 127.x.x.x block, and
// IPv6 loopback matches only in its short form.
bool IsLoopback(const std::string& ip) { return ip.rfind("127.", 0) == 0 || ip == "::1"; }

Entry ListenEntry() {
  config::ListenAddress listen;
  if (std::string err = config::ParseListen(config::Conf.Listen, listen); !err.empty())
    return Make("listen", kFail, "监听地址", "listen 无效: " + err, "在 config.yml 写 listen: \"127.0.0.1:9999\"。");
  if (IsLoopback(listen.host)) return Make("listen", kOk, "监听地址", listen.shown + "：只有这台电脑能访问");
  return Make("listen", kWarn, "监听地址",
              listen.shown + "：同一网络里的其他机器也能访问 Kesa，它没有密码，能读到你的资料和令牌",
              "除非确有需要，在 config.yml 写 listen: \"127.0.0.1:9999\"。");
}

// Whether a file can be made in `dir` (shown as `name`): makes one and removes it.
std::string TryWrite(const fs::path& dir, const std::string& name) {
  // Really writing a file tests what permission bits may not show, such as a full disk or a
  // read-only mount. The fixed name means a leftover probe is overwritten by the next run.
  const fs::path probe = dir / ".kesa-selfcheck.tmp";
  {
    std::ofstream out(probe, std::ios::binary);
    out << "kesa";
    // Closing before the test matters: the four bytes may sit in the stream's buffer until then,
    // so a write error can first show here. It also lets Windows delete the file afterwards.
    out.close();
    if (!out) return "无法在 " + name + " 中创建文件";
  }
  // The error code overload keeps a failed removal from throwing; the directory has already proved
  // writable, so the result stands.
  std::error_code ec;
  fs::remove(probe, ec);
  return {};
}

std::string Size(std::uintmax_t bytes) {
  // The switch is at exactly 1 GiB: 1610612736 bytes give "1.5 GiB", while 536870912 bytes give
  // "512.0 MiB".
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

Entry DatabaseEntry(bool databaseOpen) {
  if (!databaseOpen) return Make("database", kOk, "数据库", "还没有 test.db：第一次启动时创建");
  orm::Database& db = dao::Db();
  std::vector<std::string> problems;
  // quick_check answers with a single row "ok" for a sound database and otherwise with one row per
  // problem, so the rows are collected first and judged below.
  for (const auto& row : db.Raw("PRAGMA quick_check"))
    if (!row.empty()) {
      const auto* text = std::get_if<std::string>(&row[0]);
      problems.push_back(text ? *text : "?");
    }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(db.path(), ec);
  // On error file_size returns the largest uintmax_t, which would wrap once the -wal size is
  // added; zero keeps the sum meaningful.
  if (ec) size = 0;
  const std::uintmax_t wal = fs::file_size(db.path() + "-wal", ec);
  // A missing -wal file is normal, for instance after a clean shutdown, and just adds nothing.
  if (!ec) size += wal;
  // Needs exactly one row saying "ok"; no rows at all also falls through to the failure below.
  if (problems.size() == 1 && problems[0] == "ok")
    return Make("database", kOk, "数据库", "完整（quick_check 通过），大小 " + Size(size));
  std::string found;
  // At most three problems are quoted, since a damaged database can yield a long list.
  for (size_t i = 0; i < problems.size() && i < 3; ++i) found += (i ? "；" : "") + problems[i];
  return Make("database", kFail, "数据库", "quick_check 发现问题: " + found, kRestoreHint);
}

Entry AiCallsEntry(bool databaseOpen) {
  if (!databaseOpen) return Make("aiCalls", kOk, "最近的 AI 调用", "还没有 AI 调用");
  dto::AiCallPage page;
  try {
    // When the table is missing, the catch below leaves page empty and the entry reads "no calls
    // yet"; other errors go on to Guarded in Run.
    page = service::aiCallServiceImpl{}.GetPage({1, kRecentCalls});
  } catch (const std::exception& e) {
    // A database from a Kesa that kept no record of calls gets the table at the next start.
    if (!Contains(e.what(), "no such table")) throw;
  }
  if (page.List.empty()) return Make("aiCalls", kOk, "最近的 AI 调用", "还没有 AI 调用");
  const auto failed = std::count_if(page.List.begin(), page.List.end(), [](const models::AiCall& c) { return !c.Ok; });
  const auto n = static_cast<int64_t>(page.List.size());
  std::string detail = fmt::format("最近 {} 次中失败 {} 次", n, failed);
  // Warns only when more than half failed: 10 of 20 is still fine, 11 of 20 warns, and a single
  // failed call warns because 2 > 1.
  if (failed * 2 <= n) return Make("aiCalls", kOk, "最近的 AI 调用", detail);
  // Takes the first failed call in the list, so the "latest failure" wording depends on the page
  // being ordered newest first. The search cannot come up empty, as failed is at least 1 here.
  auto last = std::find_if(page.List.begin(), page.List.end(), [](const models::AiCall& c) { return !c.Ok; });
  detail += "；最近一次失败: " + last->Error;
  return Make("aiCalls", kWarn, "最近的 AI 调用", detail, "点「测试 AI 服务」看具体原因（kesa --check --ai 亦可）。");
}

// ---- the test request ----

const char* const kSamplePosting =
    "职位名称：后端开发工程师（C++）\n公司：示例科技有限公司\n薪资：20-30K\n地点：上海\n"
    "职位描述：负责交易系统后端开发；要求 3 年以上 C++ 经验，熟悉网络编程和 SQLite。\n"
    "（这是 Kesa 体检用的示例职位）";
const char* const kSampleBasicInfo = "5 年 C++ 后端开发经验，熟悉 Linux、网络编程和数据库。";
const char* const kSampleLimitInfo = "上海，月薪 20K 以上，不接受外包。";

// What to do about a failed test request, from its failure text.
std::string HintFor(const std::string& failure) {
  // The first match wins, so order matters: a refusal of JSON mode that also carries a status
  // number gets this more precise hint rather than the one for the status.
  if (Contains(failure, "response_format") || Contains(failure, "json_object") || Contains(failure, "json mode"))
    return "这个服务不接受 JSON 模式（response_format: json_object）：换用接受它的服务或模型，例如 OpenAI、DeepSeek 或 "
           "Ollama。";
  if (Contains(failure, "请先配置openaimodel")) return "在 config.yml 写上 openaimodel，然后重新启动。";
  // Also matches the text TestAi sets itself when the token is needed but no database exists.
  if (Contains(failure, "请先配置coze token")) return "在仪表盘的「个人资料」面板填写 Coze 令牌并保存。";
  // The leading space keeps the digits from matching inside a longer number, such as 1401.
  if (Contains(failure, " 401") || Contains(failure, " 403"))
    return "密钥不对或已失效：检查 config.yml 的 openaikey（Dify 为 token，Coze 为个人资料里的令牌）。";
  if (Contains(failure, " 404"))
    return "地址或模型不对：openaiurl 要写到 /v1 为止，openaimodel 必须是服务上已有的模型（Ollama 先 ollama pull）。";
  if (Contains(failure, " 429")) return "请求太频繁或额度已用完：稍后再试，或检查账户余额。";
  if (Contains(failure, "connect") || Contains(failure, "resolve") || Contains(failure, "发送请求时出错"))
    return "连不上 AI 服务：确认服务已经启动（本机 Ollama 要在运行），地址和端口写对了。";
  if (Contains(failure, "timeout") || Contains(failure, "timed out"))
    return "服务在时限内没有回复：模型太慢或服务卡住了，换一个更快的模型或稍后再试。";
  if (Contains(failure, "AI返回格式错误"))
    return "模型没有按要求回答 JSON 判断：换一个更强的模型，或检查 prompt-jobmatch.md。";
  return "详细原因见 log 文件夹里的 app.log。";
}

// The newest record of a self-check call, when the database holds one.
std::optional<models::AiCall> NewestSelfCheckCall() {
  // Errors are swallowed because the record only adds a token count and a stored error to the
  // test; without it the result rests on the reply alone.
  try {
    for (const models::AiCall& c : service::aiCallServiceImpl{}.GetPage({1, kRecentCalls}).List)
      if (c.Purpose == kPurpose) return c;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string Shortened(const std::string& text, size_t bytes = 120) {
  if (text.size() <= bytes) return text;
  // Steps back while the first dropped byte is a UTF-8 continuation byte. If a three-byte
  // character starts at byte 119, byte 120 is its second byte, so the cut moves to 119 and the
  // character is dropped whole.
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return text.substr(0, cut) + "…";
}

// Display width on a console: East Asian characters take two columns.
size_t Width(std::string_view s) {
  // Counts one step per character by its lead byte, skipping continuation bytes: "AI 服务" is 2 + 1
  // + 4 = 7 columns, though it takes 9 bytes.
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    w += c >= 0xE1 ? 2 : 1;  // from U+1100 on: wide
  }
  return w;
}

// Pads by columns, not bytes, so Chinese and Latin titles line up; text already wide enough is
// returned unchanged.
std::string Padded(std::string_view s, size_t width) {
  std::string out(s);
  for (size_t w = Width(s); w < width; ++w) out += ' ';
  return out;
}

}  // namespace

// An unset list and an empty one give the same warning, because Run replaces a missing value with
// an empty list.
Entry OriginsEntry(const std::vector<std::string>& origins) {
  if (origins.empty())
    return Make("origins", kWarn, "允许的来源", "没有设置 origins：任何网站的页面都能在你的浏览器里调用 Kesa",
                "在 config.yml 的 origins 中只列出插件和自己用的页面的来源。");
  std::string list;
  for (const auto& o : origins) list += (list.empty() ? "" : "、") + o;
  return Make("origins", kOk, "允许的来源", "只允许 " + list);
}

Entry LogDirEntry(const fs::path& dir) {
  const fs::path log = dir / "log";
  std::error_code ec;
  // An error from exists counts as absent, so the write test on the parent directory then decides.
  const bool present = fs::exists(log, ec);
  std::string err;
  if (present && !fs::is_directory(log, ec)) {
    err = "log 不是文件夹";
  } else {
    // Without log/ yet, the service makes it in the working directory at start-up.
    err = present ? TryWrite(log, "log 文件夹") : TryWrite(dir, "当前文件夹");
  }
  if (!err.empty())
    return Make(
        "logDir", kFail, "日志目录", err,
        "把 Kesa 放到自己能写入的文件夹（例如 D:\\Kesa，不要放在 Program Files 里），删掉名为 log 的文件后重新启动。");
  return Make("logDir", kOk, "日志目录", present ? "log 可以写入" : "log 还不存在，当前文件夹可以写入，启动时创建");
}

Entry DiskEntry(std::uintmax_t available) {
  // Exactly 1 GiB passes; one byte less warns.
  if (available < kGiB)
    return Make("disk", kWarn, "磁盘空间", "剩余 " + Size(available) + "，不到 1 GiB",
                "清理这个磁盘：空间用完时数据库无法写入。");
  return Make("disk", kOk, "磁盘空间", "剩余 " + Size(available));
}

// One shared, changeable instance, created on first use. TestAi reads slowReply from it at the
// time of the comparison, so a changed limit applies to tests that finish later.
Limits& Tunables() {
  static Limits limits;
  return limits;
}

std::vector<Entry> Run(const Facts& facts) {
  std::string why;
  std::optional<dto::MyInfo> profile;
  try {
    // The profile is read once and shared by the AI service, profile and exclusion entries. A
    // throw is turned into the reason ProfileEntry shows, so the remaining checks still run.
    profile = StoredProfile(facts.databaseOpen, why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  std::vector<Entry> out;
  out.push_back(VersionEntry());
  out.push_back(ConfigEntry(facts));
  out.push_back(AiServiceEntry(profile));
  out.push_back(ProfileEntry(profile, why));
  out.push_back(ExclusionEntry(profile));
  out.push_back(ListenEntry());
  out.push_back(OriginsEntry(config::Conf.Origins.value_or(std::vector<std::string>{})));
  out.push_back(Guarded("logDir", "日志目录", [] { return LogDirEntry("."); }));
  out.push_back(Guarded(
      "database", "数据库", [&] { return DatabaseEntry(facts.databaseOpen); }, kRestoreHint));
  // This form of fs::space throws on error, which Guarded turns into a failed disk entry.
  out.push_back(Guarded("disk", "磁盘空间", [] { return DiskEntry(fs::space(".").available); }));
  out.push_back(Guarded("aiCalls", "最近的 AI 调用", [&] { return AiCallsEntry(facts.databaseOpen); }));
  return out;
}

AiTest TestAi(bool databaseOpen) {
  AiTest out;
  out.Key = "aiTest";
  out.Title = "AI 服务测试";
  std::string why;
  std::optional<dto::MyInfo> profile;
  try {
    profile = StoredProfile(databaseOpen, why);
  } catch (const std::exception&) {
  }
  // Each text falls back to a sample when no profile can be read, so the service can be tested
  // before anything is saved.
  judge::Input input{profile ? profile->BasicInfo : kSampleBasicInfo, profile ? profile->LimitInfo : kSampleLimitInfo,
                     kSamplePosting};
  // A steady clock, so a change of the system time during the request cannot distort the duration.
  const auto started = std::chrono::steady_clock::now();
  std::string failure;
  json::Value answer;
  // Holding the shared pointer keeps this judge alive for the whole request and makes the key
  // check and the request use the same one.
  const std::shared_ptr<const judge::Judge> chosen = judge::Current();
  if (!databaseOpen && chosen->KeyInProfile()) {
    failure = "请先配置coze token";  // the token lives in the profile, and there is no database yet
  } else {
    try {
      answer = chosen->JudgePosting(input, kPurpose, std::nullopt).answer;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  out.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::optional<models::AiCall> record = databaseOpen ? NewestSelfCheckCall() : std::nullopt;
  if (record) out.TokensTotal = record->TokensTotal;
  // A reply that came back but was an error (Dify answers its errors so) is a failure too.
  if (failure.empty() && record && !record->Ok) failure = record->Error;
  // 999 ms is shown in milliseconds, 1500 ms as 1.5 seconds.
  const std::string took = out.DurationMs < 1000
                               ? fmt::format("用时 {} 毫秒", out.DurationMs)
                               : fmt::format("用时 {:.1f} 秒", static_cast<double>(out.DurationMs) / 1000.0);
  if (!failure.empty()) {
    out.Level = kFail;
    out.Detail = "请求失败（" + took + "）: " + failure;
    out.Hint = HintFor(failure);
    return out;
  }
  // Read strictly whatever the service, though the analysis reads Coze's and Dify's answers
  // leniently: a bot or workflow that answers loosely is worth fixing.
  const std::string text = answer.is_string() ? answer.as_string() : json::ToString(answer);
  std::string tokens = out.TokensTotal ? fmt::format("，{} tokens", *out.TokensTotal) : "";
  try {
    const judge::Verdict v = judge::StrictVerdict(text);
    out.Level = kOk;
    out.Detail = fmt::format("回复{}{}，判断读取无误：{}，匹配度 {}", took, tokens,
                             v.suggest ? "建议投递" : "不建议投递", v.suggestMatch);
  } catch (const judge::ReplyFormatError& e) {
    out.Level = kFail;
    out.Detail = fmt::format("回复{}{}，但不是能读取的判断（{}）: {}", took, tokens, e.reason(), Shortened(text));
    out.Hint =
        "让机器人或工作流只输出一个 JSON 对象：suggest（true/false）、suggestDesc（理由）、suggestMatch（0 到 100）。";
    return out;
  }
  // Reached only after a readable verdict, as failures have returned above, so a slow reply lowers
  // success to a warning and never hides a failure.
  if (std::chrono::milliseconds(out.DurationMs) > Tunables().slowReply) {
    out.Level = kWarn;
    out.Hint = "回复很慢，职位会分析得很慢：换一个更快的模型或服务。";
  }
  return out;
}

// Warnings do not count, so they leave the exit code of CheckCommand at 0.
bool AnyFailed(const std::vector<Entry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.Level == kFail; });
}

std::string Table(const std::vector<Entry>& entries) {
  size_t title = 0;
  // The widest title sets the column for the whole table, so it has to be known before the first
  // row is written.
  for (const auto& e : entries) title = std::max(title, Width(e.Title));
  std::string out;
  for (const auto& e : entries) {
    const std::string level = e.Level == kOk ? "[ 正常 ]" : e.Level == kWarn ? "[ 注意 ]" : "[ 失败 ]";
    out += level + " " + Padded(e.Title, title) + "  " + e.Detail + "\n";
    // Indents the hint to start under the detail: 8 columns of level, 1 space, the title column
    // and 2 spaces. With a widest title of 14 columns that is 25.
    if (!e.Hint.empty()) out += std::string(Width(level) + 1 + title + 2, ' ') + "→ " + e.Hint + "\n";
  }
  return out;
}

int CheckCommand(bool ai, std::ostream& out) {
  // The statement trace would bury the table.
  orm::SetTraceOutput(nullptr);
  Facts facts;
  config::Config c;
  facts.configError = config::Load("config.yml", c);
  // Conf is replaced only after a successful load; otherwise the checks go on with the values it
  // already held, and ConfigEntry reports the error.
  if (facts.configError.empty()) config::Conf = std::move(c);
  // Must follow the config and precede Run, because AiServiceEntry and TestAi ask
  // judge::Current().
  judge::Choose(config::Conf);
  // An absent database stays absent: the check creates nothing.
  std::error_code ec;
  facts.databaseOpen = fs::exists("test.db", ec);
  if (facts.databaseOpen) (void)dao::Init("test.db");
  std::vector<Entry> entries = Run(facts);
  // Runs after the other checks, so the recent-call figures do not include this request. Being
  // appended to the list, its result counts towards the table and the exit code.
  if (ai) entries.push_back(TestAi(facts.databaseOpen));
  platform::Write(out, "Kesa " + std::string(app::Version()) + " 体检\n" + Table(entries));
  const bool failed = AnyFailed(entries);
  platform::Write(out, failed ? "有失败的项目：按提示改正后再检查一次。\n" : "没有失败的项目。\n");
  return failed ? 1 : 0;
}

}  // namespace selfcheck
