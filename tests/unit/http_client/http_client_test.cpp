#include "http_client/http_client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/latch.hpp"
#include "web/http.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Recorded {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;  // names as they arrived
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

// How the loopback server answers each request it has read.
enum class Reply {
  Normal,      // 201 with a short body
  Silent,      // never answers
  HeadStalls,  // sends the head and part of the body, then nothing
  CutShort,    // sends the head and part of the body, then closes
  Scripted,    // what the script returns for the request
};

constexpr std::string_view kCreated =
    "HTTP/1.1 201 Created\r\nx-reply: yes\r\nContent-Length: 7\r\nConnection: close\r\n\r\ncreated";

// A reply that sends the client on to `location`, with a body as servers write one.
std::string Moved(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Type: text/html\r\nContent-Length: 13\r\nConnection: "
         "close\r\n\r\n<html></html>";
}

// The path of a request line "POST /path HTTP/1.1".
std::string PathOf(const std::string& request_line) {
  auto start = request_line.find(' ') + 1;
  return request_line.substr(start, request_line.rfind(' ') - start);
}

// A one-thread HTTP/1.1 server on an ephemeral port of 127.0.0.1 that records what it
// receives, one request per connection. Connections held open by Silent/HeadStalls are
// let go when it is destroyed.
class LoopbackServer {
 public:
  using Script = std::function<std::string(const std::string& path)>;

  explicit LoopbackServer(Reply reply) : LoopbackServer(reply, nullptr) {}
  explicit LoopbackServer(Script script) : LoopbackServer(Reply::Scripted, std::move(script)) {}

  ~LoopbackServer() {
    stopping_ = true;
    release_.count_down();
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);  // wakes the blocked accept
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  std::vector<Recorded> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  LoopbackServer(Reply reply, Script script)
      : reply_(reply),
        script_(std::move(script)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    for (;;) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (stopping_) return;
      if (!ec) handle(sock);
    }
  }

  void handle(tcp::socket& sock) {
    boost::system::error_code ec;
    std::string data;
    auto n = asio::read_until(sock, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return;
    Recorded rec;
    std::string_view head(data.data(), n - 4);
    std::size_t content_length = 0;
    bool first = true;
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
      if (first) {
        rec.request_line = line;
        first = false;
        continue;
      }
      auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::string value(line.substr(colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      if (name == "Content-Length") content_length = std::stoul(value);
      rec.headers.emplace_back(name, value);
    }
    std::string rest = data.substr(n);
    if (rest.size() < content_length) {
      std::string more(content_length - rest.size(), '\0');
      asio::read(sock, asio::buffer(more), ec);
      rest += more;
    }
    rec.body = rest;
    std::string path = PathOf(rec.request_line);
    {
      std::lock_guard lk(mu_);
      requests_.push_back(std::move(rec));
    }
    switch (reply_) {
      case Reply::Normal:
        asio::write(sock, asio::buffer(kCreated), ec);
        break;
      case Reply::Scripted:
        asio::write(sock, asio::buffer(script_(path)), ec);
        break;
      case Reply::Silent:
        release_.wait();
        break;
      case Reply::HeadStalls:
      case Reply::CutShort:
        asio::write(
            sock,
            asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")),
            ec);
        if (reply_ == Reply::HeadStalls) release_.wait();
        break;
    }
  }

  const Reply reply_;
  const Script script_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  testing_support::Latch release_{1};
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

TEST(CanonicalHeaderKey, CapitalisesEachWord) {
  std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"}, {"AUTHORIZATION", "Authorization"},
      {"x-REQUEST-id", "X-Request-Id"}, {"Content-Type", "Content-Type"},
      {"x-1st-try", "X-1st-Try"},       {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(web::CanonicalHeaderKey(in), out) << in;
}

TEST(HTTPClient, NewHTTPClientGivesEachRequestTenSeconds) {
  EXPECT_EQ(http_client::NewHTTPClient().limit(), 10s);
}

TEST(HTTPClient, PostSendsBodyAndCanonicalHeadersAndReturnsTheReply) {
  LoopbackServer server(Reply::Normal);
  const std::string body = std::string("{\"text\":\"quote \\\" line\\n 中文\"}") + '\0' + "tail";
  auto r = http_client::NewHTTPClient().Post(server.url("/v3/chat?"), body,
                                       {{"content-type", "application/json"},
                                        {"authorization", "Bearer tok"},
                                        {"x-request-ID", "7"},
                                        {"X-Empty", ""}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.response.status, 201);
  EXPECT_EQ(r.response.body, "created");
  EXPECT_EQ(r.response.header("x-reply"), "yes");
  EXPECT_NE(std::find(r.response.headers.begin(), r.response.headers.end(),
                      std::pair<std::string, std::string>("X-Reply", "yes")),
            r.response.headers.end());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.request_line, "POST /v3/chat? HTTP/1.1");
  EXPECT_EQ(req.body, body);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  EXPECT_EQ(req.header("X-Request-Id"), "7");
  EXPECT_EQ(req.header("X-Empty"), "");
  EXPECT_EQ(req.header("Content-Length"), std::to_string(body.size()));
  for (const char* absent : {"content-type", "authorization", "x-request-ID", "Accept", "Expect"}) {
    EXPECT_FALSE(req.header(absent)) << absent;
  }
}

TEST(HTTPClient, GetSendsHeadersWithoutBody) {
  LoopbackServer server(Reply::Normal);
  auto r = http_client::NewHTTPClient().Get(server.url("/v3/chat/retrieve?conversation_id=1&chat_id=2"),
                                      {{"CONTENT-TYPE", "application/json"}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.response.status, 201);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request_line, "GET /v3/chat/retrieve?conversation_id=1&chat_id=2 HTTP/1.1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].header("Content-Length"));
  EXPECT_EQ(reqs[0].body, "");
}

struct FailCase {
  const char* name;
  std::optional<Reply> server;  // none: no server at all
  std::string url;              // "{server}" is replaced by the server's address
  std::chrono::milliseconds limit;
  http_client::Headers headers;
  http_client::ErrorKind kind;
  std::string error_part;  // must appear in the error text
  bool reaches_server;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class HTTPClientFailure : public testing::TestWithParam<FailCase> {};

TEST_P(HTTPClientFailure, IsSortedByTheStepThatFailed) {
  const auto& c = GetParam();
  std::optional<LoopbackServer> server;
  std::string url = c.url;
  if (c.server) {
    server.emplace(*c.server);
    if (auto at = url.find("{server}"); at != std::string::npos) {
      url.replace(at, 8, server->url(""));
    }
  }
  if (auto at = url.find("{closed}"); at != std::string::npos) {
    url.replace(at, 8, std::to_string(closed_port()));
  }

  auto r = http_client::HTTPClient(c.limit).Post(url, "{}", c.headers);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.kind, c.kind) << r.error;
  EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
  if (c.kind != http_client::ErrorKind::Create) {
    EXPECT_EQ(r.error.rfind("Post \"" + url + "\": ", 0), 0u) << r.error;
  }
  if (c.kind == http_client::ErrorKind::Read) {
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.response.body, "partial");  // what arrived before the failure
  }
  if (server) {
    EXPECT_EQ(server->requests().size(), c.reaches_server ? 1u : 0u);
  }
}

using http_client::ErrorKind;
INSTANTIATE_TEST_SUITE_P(
    Cases, HTTPClientFailure,
    testing::Values(
        FailCase{"UnparsableAddress",
                 {},
                 "http://[bad",
                 10s,
                 {},
                 ErrorKind::Create,
                 "parse \"http://[bad\": ",
                 false},
        FailCase{
            "EmptyAddress", {}, "", 10s, {}, ErrorKind::Send, "unsupported protocol scheme", false},
        FailCase{"AddressWithoutScheme",
                 {},
                 "example.com/workflows/run",
                 10s,
                 {},
                 ErrorKind::Send,
                 "unsupported protocol scheme",
                 false},
        FailCase{"OtherScheme",
                 {},
                 "ftp://127.0.0.1/x",
                 10s,
                 {},
                 ErrorKind::Send,
                 "unsupported protocol scheme \"ftp\"",
                 false},
        FailCase{"RefusedPort",
                 {},
                 "http://127.0.0.1:{closed}/",
                 10s,
                 {},
                 ErrorKind::Send,
                 "onnect",
                 false},
        FailCase{"NoReplyWithinLimit",
                 Reply::Silent,
                 "{server}/run",
                 200ms,
                 {},
                 ErrorKind::Send,
                 "timed out",
                 true},
        FailCase{"BodyStallsPastLimit",
                 Reply::HeadStalls,
                 "{server}/run",
                 200ms,
                 {},
                 ErrorKind::Read,
                 "timed out",
                 true},
        FailCase{"BodyCutShort",
                 Reply::CutShort,
                 "{server}/run",
                 10s,
                 {},
                 ErrorKind::Read,
                 "transfer closed",
                 true},
        FailCase{"LineBreakInHeaderValue",
                 Reply::Normal,
                 "{server}/run",
                 10s,
                 {{"Authorization", "Bearer x\r\nX-Injected: 1"}},
                 ErrorKind::Send,
                 "invalid header field value for \"Authorization\"",
                 false},
        FailCase{"BadHeaderName",
                 Reply::Normal,
                 "{server}/run",
                 10s,
                 {{"Bad Name", "v"}},
                 ErrorKind::Send,
                 "invalid header field name",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HTTPClient, AddressesInErrorsLoseUserInfoQueryAndFragment) {
  const std::string port = std::to_string(closed_port());
  struct Case {
    std::string url;
    std::string start;  // of the error text
  };
  const Case cases[] = {
      {"http://[bad?api_key=SECRET", "parse \"http://[bad\": "},
      {"ftp://me:SECRET@127.0.0.1/x?SECRET", "Post \"ftp://127.0.0.1/x\": "},
      {"http://127.0.0.1:" + port + "/run?api_key=SECRET", "Post \"http://127.0.0.1:" + port + "/run\": "},
      {"http://user:SECRET@127.0.0.1:" + port + "/run#SECRET", "Post \"http://127.0.0.1:" + port + "/run\": "},
      {"http://SECRET@127.0.0.1:" + port + "?k=SECRET", "Post \"http://127.0.0.1:" + port + "\": "},
  };
  for (const auto& c : cases) {
    auto r = http_client::NewHTTPClient().Post(c.url, "{}", {});
    EXPECT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error.rfind(c.start, 0), 0u) << r.error;
    EXPECT_EQ(r.error.find("SECRET"), std::string::npos) << r.error;
  }
}

// A gzip member whose content is `1 + 258 * runs` bytes of 'a', in about 13 bits per 258
// bytes: one literal, then matches of the longest length at distance 1 (fixed Huffman codes).
std::string GzipOfRepeats(size_t runs) {
  std::string deflate;
  uint32_t acc = 0;
  int used = 0;
  auto put = [&](uint32_t bits, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) {
      acc |= ((bits >> i) & 1u) << used;
      if (++used == 8) {
        deflate += static_cast<char>(acc);
        acc = 0;
        used = 0;
      }
    }
  };
  auto code = [&](uint32_t c, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i) put((c >> i) & 1u, 1);
  };
  put(1, 1);                 // the final block
  put(1, 2);                 // fixed Huffman codes
  code(0x30 + 'a', 8);       // literal 'a'
  for (size_t i = 0; i < runs; ++i) {
    code(0xC0 + 5, 8);       // length 258 (code 285)
    code(0, 5);              // distance 1
  }
  code(0, 7);                // end of block
  if (used) deflate += static_cast<char>(acc);

  const size_t size = 1 + 258 * runs;
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ 'a') & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  auto le32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + deflate + le32(crc) +
         le32(static_cast<uint32_t>(size));
}

TEST(HTTPClient, ReplyBodyIsCutAtItsBound) {
  enum class Form { Declared, Chunked, Gzip };
  // A body of `size` bytes as the client reads it: declared, chunked, or gzip of `runs` matches.
  auto reply = [](size_t size, Form form, size_t runs) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (form == Form::Declared)
      return head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'a');
    if (form == Form::Gzip) {
      const std::string gz = GzipOfRepeats(runs);
      return head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz;
    }
    std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t left = size; left > 0;) {
      const size_t n = std::min<size_t>(left, 60000);
      char len[16];
      std::snprintf(len, sizeof len, "%zx\r\n", n);
      out += len + std::string(n, 'a') + "\r\n";
      left -= n;
    }
    return out + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    size_t size;
    Form form;
    bool taken;
  };
  const size_t bound = http_client::max_reply_bytes;
  const size_t runs_within = (bound - 1) / 258, runs_beyond = 64 * bound / 258;
  const Case cases[] = {
      {"at the bound", bound, Form::Declared, true},
      {"at the bound, chunked", bound, Form::Chunked, true},
      {"within the bound once unpacked", 1 + 258 * runs_within, Form::Gzip, true},
      {"one byte more", bound + 1, Form::Declared, false},
      {"one byte more, chunked", bound + 1, Form::Chunked, false},
      {"many times more, chunked", 20 * bound, Form::Chunked, false},
      {"64 times more once unpacked, from a small body", 1 + 258 * runs_beyond, Form::Gzip, false},
  };
  // Without zlib (the Windows build) curl asks for no compression and unpacks none.
  const bool unpacks = curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.form == Form::Gzip && !unpacks) continue;
    const size_t runs = (c.size - 1) / 258;
    LoopbackServer server([&](const std::string&) { return reply(c.size, c.form, runs); });
    auto r = http_client::NewHTTPClient().Post(server.url("/v1/chat/completions?key=SECRET"), "{}", {});
    if (c.taken) {
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.response.body, std::string(c.size, 'a'));
      continue;
    }
    EXPECT_EQ(r.kind, http_client::ErrorKind::TooLarge);
    EXPECT_EQ(r.error, "Post \"" + server.url("/v1/chat/completions") + "\": reply body exceeds " +
                           std::to_string(bound) + " bytes");
    EXPECT_EQ(r.response.status, 200);
    EXPECT_TRUE(r.response.body.empty());
  }
}

// ---- redirects ----

TEST(HTTPClientRedirect, KeepsMethodAndBodyExceptThatA303IsFetched) {
  struct Case {
    const char* name;
    bool post;
    int status;
    std::string method;  // of the request that follows
    bool with_body;
  };
  const Case cases[] = {
      {"307 of a POST", true, 307, "POST", true}, {"308 of a POST", true, 308, "POST", true},
      {"301 of a POST", true, 301, "POST", true}, {"302 of a POST", true, 302, "POST", true},
      {"303 of a POST", true, 303, "GET", false}, {"301 of a GET", false, 301, "GET", false},
  };
  const std::string body = R"({"inputs":{"jobInfo":"x"}})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const std::string& path) {
      return path == "/old/run" ? Moved(c.status, "/v1/workflows/run") : std::string(kCreated);
    });
    const http_client::Headers headers{{"Content-Type", "application/json"},
                                 {"Authorization", "app-key"}};
    auto client = http_client::NewHTTPClient();
    auto r = c.post ? client.Post(server.url("/old/run"), body, headers)
                    : client.Get(server.url("/old/run"), headers);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.response.status, 201);
    EXPECT_EQ(r.response.body, "created");
    EXPECT_EQ(r.response.header("Location"), "");  // the heads of the redirects are gone

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].request_line, c.method + " /v1/workflows/run HTTP/1.1");
    EXPECT_EQ(reqs[1].body, c.with_body ? body : "");
    EXPECT_EQ(reqs[1].header("Content-Length").has_value(), c.with_body);
    EXPECT_EQ(reqs[1].header("Content-Type").has_value(), c.with_body || !c.post);
    EXPECT_EQ(reqs[1].header("Authorization"), "app-key");  // the same server
  }
}

TEST(HTTPClientRedirect, OnlyTheSameServerOrItsHttpsIsFollowed) {
  // Two servers on two ports; the first sends /start on to `location` with `status`, and
  // both answer anything else. A redirect elsewhere is refused before anything goes there.
  auto at = [](unsigned short port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  };
  const unsigned short closed = closed_port();
  struct Case {
    const char* name;
    int status;
    std::function<std::string(unsigned short first, unsigned short other)> location;
    const char* outcome;  // "served" by the first server, "https" tried, else the refusal's text
  };
  const Case cases[] = {
      {"another path", 307, [&](auto first, auto) { return at(first, "/end?x=1"); }, "served"},
      {"a relative path", 308, [](auto, auto) { return std::string("/end"); }, "served"},
      {"https on the same host", 301,
       [&](auto, auto) { return "https://127.0.0.1:" + std::to_string(closed) + "/end"; }, "https"},
      {"another port by a 307", 307, [&](auto, auto other) { return at(other, "/end?api_key=SECRET"); },
       "http://127.0.0.1:{other}/end"},
      {"another port by a 308", 308, [&](auto, auto other) { return at(other, "/end?api_key=SECRET"); },
       "http://127.0.0.1:{other}/end"},
      {"another port by a 302", 302, [&](auto, auto other) { return at(other, "/end#SECRET"); },
       "http://127.0.0.1:{other}/end"},
      {"another host name", 307,
       [](auto first, auto) { return "http://user:SECRET@localhost:" + std::to_string(first) + "/end"; },
       "http://localhost:{first}/end"},
      {"a service on this machine", 307,
       [](auto, auto) { return std::string("http://127.0.0.1:9999/api/myInfo/saveMyInfo?SECRET"); },
       "http://127.0.0.1:9999/api/myInfo/saveMyInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<unsigned short> first_port{0}, other_port{0};
    auto answer = [&](const std::string& path) {
      if (path == "/start") return Moved(c.status, c.location(first_port, other_port));
      return std::string(kCreated);
    };
    LoopbackServer first(answer), other(answer);
    first_port = first.port();
    other_port = other.port();
    const std::string body = R"({"inputs":{"jobInfo":"x"}})";
    auto r = http_client::NewHTTPClient().Post(first.url("/start"), body,
                                         {{"Authorization", "Bearer pat"}, {"Cookie", "s=1"}});
    EXPECT_TRUE(other.requests().empty());
    const std::string outcome = c.outcome;
    if (outcome == "served") {
      ASSERT_TRUE(r.ok()) << r.error;
      auto reqs = first.requests();
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].header("Authorization"), "Bearer pat");
      EXPECT_EQ(reqs[1].header("Cookie"), "s=1");
      EXPECT_EQ(reqs[1].body, body);
      continue;
    }
    EXPECT_EQ(r.kind, http_client::ErrorKind::Send);
    EXPECT_EQ(first.requests().size(), 1u);
    if (outcome == "https") {  // followed: the TLS connection to the closed port failed
      EXPECT_EQ(r.error.find("redirect to another server"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("onnect"), std::string::npos) << r.error;
      continue;
    }
    std::string target = outcome;
    for (auto [mark, port] : {std::pair{"{first}", first.port()}, std::pair{"{other}", other.port()}})
      if (auto p = target.find(mark); p != std::string::npos) target.replace(p, 7, std::to_string(port));
    EXPECT_EQ(r.error, "Post \"" + first.url("/start") + "\": redirect to another server \"" + target + "\" refused");
    EXPECT_EQ(r.error.find("SECRET"), std::string::npos);
  }
}

TEST(HTTPClientRedirect, Rule) {
  struct Case {
    const char* from;
    const char* to;
    bool followed;
  };
  const Case cases[] = {
      {"http://ai.example/v1/run", "http://ai.example/v2/run", true},
      {"http://ai.example/v1/run", "https://ai.example/v1/run", true},  // moved to https
      {"http://ai.example:8080/run", "https://ai.example:8443/run", true},
      {"http://AI.example/run", "http://ai.example:80/run", true},
      {"https://ai.example/run", "https://ai.example:443/run", true},
      {"https://ai.example/run", "http://ai.example/run", false},  // down to plain http
      {"http://ai.example/run", "http://ai.example:8080/run", false},
      {"https://ai.example/run", "https://ai.example:8443/run", false},
      {"http://ai.example/run", "http://cdn.example/run", false},
      {"http://ai.example/run", "http://ai.example.evil/run", false},
      {"http://ai.example/run", "https://sub.ai.example/run", false},
      {"http://ai.example/run", "http://127.0.0.1:9999/api/myInfo/saveMyInfo", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http_client::RedirectAllowed(c.from, c.to), c.followed) << c.from << " -> " << c.to;
}

TEST(HTTPClientRedirect, AtMostTheBoundIsFollowed) {
  // /hop/N sends the client to /hop/N-1; /hop/0 answers.
  LoopbackServer server([](const std::string& path) {
    int n = std::stoi(path.substr(std::string("/hop/").size()));
    return n == 0 ? std::string(kCreated) : Moved(302, "/hop/" + std::to_string(n - 1));
  });
  const int bound = http_client::max_redirects;
  auto within = http_client::NewHTTPClient().Post(server.url("/hop/" + std::to_string(bound)), "{}", {});
  ASSERT_TRUE(within.ok()) << within.error;
  EXPECT_EQ(within.response.status, 201);
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(bound + 1));

  const std::string beyond = server.url("/hop/" + std::to_string(bound + 1));
  auto r = http_client::NewHTTPClient().Post(beyond, "{}", {});
  EXPECT_EQ(r.kind, http_client::ErrorKind::Send);
  EXPECT_EQ(r.error,
            "Post \"" + beyond + "\": stopped after " + std::to_string(bound) + " redirects");
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(2 * (bound + 1)));
}

TEST(HTTPClientRedirect, OnlyHttpAndHttpsAreFollowed) {
  LoopbackServer elsewhere(Reply::Normal);
  const std::string locations[] = {
      "ftp://127.0.0.1:" + std::to_string(elsewhere.port()) + "/run",
      "file:///etc/passwd",
      "gopher://127.0.0.1:" + std::to_string(elsewhere.port()) + "/",
      "dict://127.0.0.1:" + std::to_string(elsewhere.port()) + "/",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    LoopbackServer server([&](const std::string&) { return Moved(308, location); });
    auto r = http_client::NewHTTPClient().Post(server.url("/run"), "{}", {{"Authorization", "app-key"}});
    EXPECT_EQ(r.kind, http_client::ErrorKind::Send);
    std::string scheme = location.substr(0, location.find(':'));
    EXPECT_NE(r.error.find("redirect to unsupported protocol scheme \"" + scheme + "\""),
              std::string::npos)
        << r.error;
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HTTPClientRedirect, TimeLimitCoversTheWholeChain) {
  // Each answer takes 150 ms; four of them need 600 ms, more than the limit of 400 ms,
  // although each alone is well within it.
  LoopbackServer server([](const std::string& path) {
    std::this_thread::sleep_for(150ms);
    int n = std::stoi(path.substr(std::string("/hop/").size()));
    return n == 0 ? std::string(kCreated) : Moved(307, "/hop/" + std::to_string(n - 1));
  });
  auto r = http_client::HTTPClient(400ms).Post(server.url("/hop/3"), "{}", {});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
}

}  // namespace
