/*
 * Runs the HTTP client against a small server in the same process and checks both what went over
 * the wire and what the client reports. The server's thread takes one connection at a time,
 * records the request and then answers, stalls or hangs up as its Reply value says. Because a
 * request is recorded before it is answered, a test that has a reply in hand will find the request
 * in requests(). The failure cases share one parameterised test that checks which step an error is
 * assigned to.
 */
#include "utils/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include "support/latch.hpp"
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Recorded {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;  // names as they arrived
  std::string body;

  // Compares names exactly, case included, so tests can tell "Content-Type" from "content-type".
  // An absent header gives nullopt and one without a value gives "", and of several with the same
  // name the first is returned.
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
};

// A one-thread HTTP/1.1 server on an ephemeral port of 127.0.0.1 that records what it
// receives. Connections held open by Silent/HeadStalls are let go when it is destroyed.
class LoopbackServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is listening before the thread starts,
  // so url() is usable at once and an early client waits in the queue. The thread starts in the
  // body, when all members it uses exist.
  explicit LoopbackServer(Reply reply)
      : reply_(reply), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters. The flag is set first so that the loop ends at its next accept, the latch
  // then frees a handler that is holding a connection, and the connection made last wakes an
  // accept with no client. Joining comes before the members go, since the thread uses them, and a
  // std::thread destroyed while joinable ends the program.
  ~LoopbackServer() {
    stopping_ = true;
    release_.count_down();
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);  // wakes the blocked accept
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           std::string(path);
  }

  // Returns a copy made under the lock, so the caller can read it while the server goes on
  // recording.
  std::vector<Recorded> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      // Tested before the connection is handled, so the one made by the destructor is never
      // recorded as a request.
      if (stopping_) return;
      if (!ec) handle(sock);
    }
  }

  void handle(tcp::socket& sock) {
    boost::system::error_code ec;
    std::string data;
    // n counts the bytes up to and including the blank line, but data may hold more, because
    // read_until can read past its delimiter. Those extra bytes are the start of the body and are
    // picked up below.
    auto n = asio::read_until(sock, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return;
    Recorded rec;
    std::string_view head(data.data(), n - 4);
    std::size_t content_length = 0;
    bool first = true;
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // The last line has no line break left, as the final four bytes were cut off with the blank
      // line; it takes the whole rest and ends the loop.
      head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
      if (first) {
        rec.request_line = line;
        first = false;
        continue;
      }
      auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::string value(line.substr(colon + 1));
      // For an empty value or one of blanks alone, find_first_not_of gives npos and the erase
      // clears the string, so "X-Empty:" is recorded as "".
      value.erase(0, value.find_first_not_of(' '));
      if (name == "Content-Length") content_length = std::stoul(value);
      rec.headers.emplace_back(name, value);
    }
    std::string rest = data.substr(n);
    // Only the missing part is read: with a length of 10 and 4 bytes already here, 6 more. A
    // request without Content-Length, such as a GET, skips this and does not wait for a body.
    if (rest.size() < content_length) {
      std::string more(content_length - rest.size(), '\0');
      asio::read(sock, asio::buffer(more), ec);
      rest += more;
    }
    rec.body = rest;
    {
      // The lock ends with this block, before the reply. Held during the wait for the latch, it
      // would block requests() in the test, while the latch is opened only by the destructor that
      // follows.
      std::lock_guard lk(mu_);
      requests_.push_back(std::move(rec));
    }
    switch (reply_) {
      case Reply::Normal:
        asio::write(sock,
                    asio::buffer(std::string_view(
                        "HTTP/1.1 201 Created\r\nx-reply: yes\r\nContent-Length: 7\r\n"
                        "Connection: close\r\n\r\ncreated")),
                    ec);
        break;
      case Reply::Silent:
        release_.wait();
        break;
      case Reply::HeadStalls:
      case Reply::CutShort:
        // Promises 100 bytes and sends the 7 of "partial", so the client has a valid head and
        // knows that the body is incomplete.
        asio::write(
            sock,
            asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")),
            ec);
        // Without the wait, handle returns and the socket in serve is destroyed, which closes the
        // connection: that is the CutShort case.
        if (reply_ == Reply::HeadStalls) release_.wait();
        break;
    }
  }

  const Reply reply_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  // Atomic because the destructor sets it on the test's thread while the server's thread reads it.
  std::atomic<bool> stopping_{false};
  testing_support::Latch release_{1};
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
  // The system picks a free port, and the acceptor closes on return, after its number has been
  // read.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Only the first character of each part between hyphens is raised and the rest is lowered, so
// "1st" stays as it is: the digit takes the first place and the "s" is not raised in its stead.
TEST(CanonicalHeaderKey, CapitalisesEachWord) {
  std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"}, {"AUTHORIZATION", "Authorization"},
      {"x-REQUEST-id", "X-Request-Id"}, {"Content-Type", "Content-Type"},
      {"x-1st-try", "X-1st-Try"},       {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utils::canonical_header_key(in), out) << in;
}

TEST(HTTPClient, NewHTTPClientGivesEachRequestTenSeconds) {
  EXPECT_EQ(utils::NewHTTPClient().limit(), 10s);
}

TEST(HTTPClient, PostSendsBodyAndCanonicalHeadersAndReturnsTheReply) {
  LoopbackServer server(Reply::Normal);
  // Holds quotes, a line break, multi-byte characters and a zero byte before "tail". A client that
  // measured the body as a C string would lose the tail, and one that counted characters would
  // send too small a Content-Length.
  const std::string body = std::string("{\"text\":\"quote \\\" line\\n 中文\"}") + '\0' + "tail";
  auto r = utils::NewHTTPClient().Post(server.url("/v3/chat?"), body,
                                       {{"content-type", "application/json"},
                                        {"authorization", "Bearer tok"},
                                        {"x-request-ID", "7"},
                                        {"X-Empty", ""}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.response.status, 201);
  EXPECT_EQ(r.response.body, "created");
  EXPECT_EQ(r.response.header("x-reply"), "yes");
  // The server sends "x-reply" in small letters, so finding "X-Reply" here shows that reply names
  // are brought to the canonical form as well; the lookup above still accepts the other spelling.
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
  // The first three would show a header sent in the caller's spelling, perhaps next to the
  // canonical one. The other two are headers the caller did not ask for, which the client must not
  // add by itself.
  for (const char* absent : {"content-type", "authorization", "x-request-ID", "Accept", "Expect"}) {
    EXPECT_FALSE(req.header(absent)) << absent;
  }
}

TEST(HTTPClient, GetSendsHeadersWithoutBody) {
  LoopbackServer server(Reply::Normal);
  auto r = utils::NewHTTPClient().Get(server.url("/v3/chat/retrieve?conversation_id=1&chat_id=2"),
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
  utils::Headers headers;
  utils::ErrorKind kind;
  std::string error_part;  // must appear in the error text
  // Whether the server must have recorded the request; it is looked at only in cases that have a
  // server.
  bool reaches_server;
};

// Found by GoogleTest through the argument's type, so a failure shows the name of the case and not
// the bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class HTTPClientFailure : public testing::TestWithParam<FailCase> {};

TEST_P(HTTPClientFailure, IsSortedByTheStepThatFailed) {
  const auto& c = GetParam();
  // Filled only for cases that need a server. Its destructor at the end of the test releases a
  // connection still held by a stalled reply.
  std::optional<LoopbackServer> server;
  std::string url = c.url;
  if (c.server) {
    server.emplace(*c.server);
    if (auto at = url.find("{server}"); at != std::string::npos) {
      // 8 is the length of "{server}", and of "{closed}" below. The empty path leaves just the
      // scheme, host and port, to which the case adds its own path.
      url.replace(at, 8, server->url(""));
    }
  }
  if (auto at = url.find("{closed}"); at != std::string::npos) {
    url.replace(at, 8, std::to_string(closed_port()));
  }

  auto r = utils::HTTPClient(c.limit).Post(url, "{}", c.headers);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.kind, c.kind) << r.error;
  EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
  // Errors from the Create step are left out because the case for it expects a message that opens
  // with "parse" instead of the method and address.
  if (c.kind != utils::ErrorKind::Create) {
    EXPECT_EQ(r.error.rfind("Post \"" + url + "\": ", 0), 0u) << r.error;
  }
  // A Read failure comes after the head has arrived, so the status and the part of the body
  // received so far must be kept beside the error.
  if (c.kind == utils::ErrorKind::Read) {
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.response.body, "partial");  // what arrived before the failure
  }
  if (server) {
    EXPECT_EQ(server->requests().size(), c.reaches_server ? 1u : 0u);
  }
}

using utils::ErrorKind;
// The cases run from an address that cannot be parsed to a body that breaks off. A timeout counts
// as Send while no head has come and as Read once it has. "onnect" leaves out the first letter so
// that either capitalisation matches. The two stalling cases use 200ms because they wait out their
// whole limit. The lambda at the end turns each name into part of a test name, so names must be
// unique and free of blanks and punctuation.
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

}  // namespace
