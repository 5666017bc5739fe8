// The pieces of the Host and Origin checks, and the redirect page that quotes a request's query.
#include <gtest/gtest.h>

#include "web/cors.hpp"
#include "web/engine.hpp"
#include "web/trust.hpp"

namespace {

// The host must match whole, with an optional port. IPv4 takes four decimal parts up to 255, so
// the short form 127.1 and the hex form 0x7f.0.0.1 fail; IPv6 needs its brackets and takes no
// zone. A port needs digits after the colon: 65535 passes, 123456 does not. A name that only
// begins with an allowed one, such as localhost.attacker.example, is refused.
TEST(HostAllowed, AddressesLocalhostAndListedNamesOnly) {
  // Listed in mixed case and asked for in lower and upper case, so the comparison has to ignore
  // case on both sides.
  const std::vector<std::string> listed = {"MyPC.lan"};
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:9999", true},
      {"10.0.0.7:1", true},
      {"255.255.255.255:65535", true},
      {"[::1]", true},
      {"[::1]:9999", true},
      {"[fe80::1:2]:80", true},
      {"[::ffff:127.0.0.1]:9999", true},
      {"localhost", true},
      {"LOCALHOST:9999", true},
      {"mypc.lan:9999", true},
      {"MYPC.LAN", true},
      {"", false},
      {":9999", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:-1", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"127.0.0.01234", false},
      {"256.0.0.1", false},
      {"127.0.0.1.", false},
      {"1.2.3.4.5", false},
      {"127.0.0.1.attacker.example", false},
      {"localhost.attacker.example", false},
      {"attacker.localhost.example", false},
      {"mypc.lan.attacker.example", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[evil.example]", false},
      {"[]:9999", false},
      {"[::1%25eth0]", false},
      {"rebind.attacker.example:9999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(web::HostAllowed(c.host, listed), c.allowed) << c.host;
  // The same name without a list is refused, so it was the list that let it through above.
  EXPECT_FALSE(web::HostAllowed("mypc.lan", {}));
}

TEST(OriginList, ExactOrOneLabelOrTheRest) {
  const web::OriginList list({"chrome-extension://*", "https://*.example.com", "http://127.0.0.1:*",
                              "https://www.Jobs.example.org", "http://*.*.test"});
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", true},
      {"CHROME-EXTENSION://abc", true},
      {"chrome-extension://", false},
      {"moz-extension://abc", false},
      {"https://www.example.com", true},
      {"https://api.example.com", true},
      {"https://example.com", false},
      {"https://.example.com", false},
      {"https://a.b.example.com", false},
      {"https://www.example.com.evil.org", false},
      {"https://www.example.com:8443", false},
      {"http://www.example.com", false},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1", false},
      {"https://www.jobs.example.org", true},
      {"https://www.jobs.example.org:443", false},
      {"https://jobs.example.org", false},
      {"http://a.b.test", true},
      {"http://a.test", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.Allows(c.origin), c.allowed) << c.origin;
  // The opaque origin "null" is refused even when the list names it.
  EXPECT_FALSE(web::OriginList({"null"}).Allows("null"));
  // An empty list allows nothing, unlike the absent list (nullopt) that the tests below pass for
  // no origin check.
  EXPECT_FALSE(web::OriginList({}).Allows("chrome-extension://abc"));
}

// The result is an error text, empty for a usable pattern. A star must fill a whole label, the
// whole rest or the port, so a*.example.com and ab* are rejected. Anything after the host and port
// is rejected as well, even a lone trailing slash.
TEST(OriginPatternError, AcceptsOnlyOrigins) {
  for (const char* good : {"chrome-extension://*", "moz-extension://*", "https://*.example.com",
                           "https://www.example.com", "http://127.0.0.1:*", "http://[::1]:8080"})
    EXPECT_EQ(web::OriginPatternError(good), "") << good;
  for (const char* bad : {"", "*", "www.example.com", "://x", "https://", "https://example.com/",
                          "https://example.com/path", "https://user@example.com", "https://a*.example.com",
                          "https://*example.com", "chrome-extension://ab*", "*://example.com",
                          "https://example.com?x", "https://exa mple.com"})
    EXPECT_NE(web::OriginPatternError(bad), "") << bad;
}

// The gate alone, in front of a handler that answers "ok".
TEST(TrustGate, RefusesBeforeLaterSteps) {
  // Both engines' refuse callbacks write here by reference, so it is declared before them and
  // outlives them.
  std::vector<std::string> refusals;
  auto gate = [&](std::optional<std::vector<std::string>> origins) {
    auto engine = std::make_unique<web::Engine>();
    // The gate is added ahead of the routes. Its refuse callback writes the whole reply, and the
    // handler must then not run, or the body would not be "no".
    engine->Use(web::TrustGate({.hosts = {"mypc.lan"},
                                .origins = std::move(origins),
                                .refuse = [&](web::Context& c, web::Refused what, std::string_view value) {
                                  // A refusal over Sec-Fetch-Site is reported as an origin refusal
                                  // too, with the header's value as it was sent: "origin
                                  // Cross-Site".
                                  refusals.push_back((what == web::Refused::kHost ? "host " : "origin ") +
                                                     std::string(value));
                                  c.Write(403, "text/plain", "no");
                                }}));
    engine->Add("GET", "/x", [](web::Context& c) { c.Write(200, "text/plain", "ok"); });
    // Without this route an OPTIONS request that passes the gate would find no handler to answer
    // 200.
    engine->Add("OPTIONS", "/x", [](web::Context& c) { c.Write(200, "text/plain", "ok"); });
    return engine;
  };
  // With no origin list only Host is checked: even Origin "null" and a cross-site fetch pass.
  const auto open = gate(std::nullopt);
  const auto listed = gate(std::vector<std::string>{"chrome-extension://*"});
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // An absent or empty Host passes the gate, though HostAllowed refuses an empty string; an empty
  // Origin, once sent, is refused. An unlisted Origin still passes if its host and port equal the
  // Host header, over http or https: with Host localhost:9999, port 9999 passes and 8000 does not.
  const struct {
    const char* name;
    const web::Engine& engine;
    const char* method;
    Headers headers;
    const char* refusal;  // "" when the handler answers
  } cases[] = {
      {"no headers", *listed, "GET", {}, ""},
      {"empty Host", *listed, "GET", {{"Host", ""}}, ""},
      {"foreign Host", *open, "GET", {{"Host", "evil.example"}}, "host evil.example"},
      {"listed Host", *open, "GET", {{"Host", "mypc.lan:9999"}}, ""},
      {"any Origin without a list", *open, "GET", {{"Host", "127.0.0.1:9999"}, {"Origin", "null"}}, ""},
      {"cross-site without a list", *open, "GET", {{"Sec-Fetch-Site", "cross-site"}}, ""},
      {"listed Origin", *listed, "OPTIONS", {{"Origin", "chrome-extension://id"}}, ""},
      {"own Origin", *listed, "GET", {{"Host", "localhost:9999"}, {"Origin", "http://localhost:9999"}}, ""},
      {"own Origin over https", *listed, "GET", {{"Host", "localhost:9999"}, {"Origin", "https://localhost:9999"}}, ""},
      {"own name, other port", *listed, "GET", {{"Host", "localhost:9999"}, {"Origin", "http://localhost:8000"}},
       "origin http://localhost:8000"},
      {"Origin of another site", *listed, "OPTIONS", {{"Origin", "http://evil.example"}}, "origin http://evil.example"},
      {"empty Origin", *listed, "GET", {{"Origin", ""}}, "origin "},
      {"cross-site", *listed, "GET", {{"Sec-Fetch-Site", "Cross-Site"}}, "origin Cross-Site"},
      {"same-site", *listed, "GET", {{"Sec-Fetch-Site", "same-site"}}, "origin same-site"},
      {"same-origin", *listed, "GET", {{"Sec-Fetch-Site", "same-origin"}}, ""},
      {"typed address", *listed, "GET", {{"Sec-Fetch-Site", "none"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector is shared by all cases, so it must be emptied before each request.
    refusals.clear();
    web::Request req;
    req.method = c.method;
    req.path = "/x";
    req.headers = c.headers;
    web::Response res;
    c.engine.Handle(req, res);
    if (*c.refusal) {
      EXPECT_EQ(res.status, 403);
      EXPECT_EQ(res.body, "no");
      // Comparing with a one-element vector also proves that refuse was called just once.
      EXPECT_EQ(refusals, std::vector<std::string>{c.refusal});
    } else {
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, "ok");
      EXPECT_TRUE(refusals.empty());
    }
  }
}

// With a list, the cross-origin step echoes a listed origin and leaves any other without the
// headers a browser needs; without one it answers "*" as always.
TEST(Cors, EchoesOnlyListedOrigins) {
  auto engine_with = [](std::optional<std::vector<std::string>> origins) {
    auto engine = std::make_unique<web::Engine>();
    // Only the cross-origin step is installed, with no gate, so an unlisted origin still reaches
    // the handler and gets 200; it is merely left without the allow header.
    engine->Use(web::Cors({.allow_methods = {"GET"}, .allow_headers = {}, .allow_origins = std::move(origins)}));
    engine->Add("GET", "/x", [](web::Context& c) { c.Write(200, "text/plain", "ok"); });
    return engine;
  };
  const auto open = engine_with(std::nullopt);
  const auto listed = engine_with(std::vector<std::string>{"chrome-extension://*"});
  // With a list, Vary: Origin is expected on every reply, even one to a request without an Origin,
  // because the headers depend on that field and a cache must keep the variants apart. An unlisted
  // preflight is not answered by the step; it goes on to the routes, where /x has only GET, hence
  // 404.
  const struct {
    const char* name;
    const web::Engine& engine;
    const char* method;
    const char* origin;  // null: none sent
    int status;
    const char* allow_origin;
    const char* vary;
  } cases[] = {
      {"open, any origin", *open, "GET", "http://evil.example", 200, "*", ""},
      {"open, preflight", *open, "OPTIONS", "http://evil.example", 204, "*", ""},
      {"listed origin", *listed, "GET", "chrome-extension://abc", 200, "chrome-extension://abc", "Origin"},
      {"listed preflight", *listed, "OPTIONS", "chrome-extension://abc", 204, "chrome-extension://abc", "Origin"},
      {"other origin", *listed, "GET", "http://evil.example", 200, "", "Origin"},
      {"other preflight goes on to no route", *listed, "OPTIONS", "http://evil.example", 404, "", "Origin"},
      {"own page", *listed, "GET", "http://127.0.0.1:9999", 200, "", "Origin"},
      {"no Origin", *listed, "GET", nullptr, 200, "", "Origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::Request req;
    req.method = c.method;
    req.path = "/x";
    req.headers = {{"Host", "127.0.0.1:9999"}};
    // A null origin must not reach the header's std::string, which cannot be built from a null
    // pointer.
    if (c.origin) req.headers.emplace_back("Origin", c.origin);
    web::Response res;
    c.engine.Handle(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), c.allow_origin);
    EXPECT_EQ(res.Header("Vary"), c.vary);
  }
}

// The redirect's page quotes the query inside an attribute: it must stay text.
TEST(TrailingSlashRedirect, PageEscapesTheQuery) {
  web::Engine engine;
  // Only /files is a route, so the request for /files/ is redirected and this handler does not
  // run.
  engine.Add("GET", "/files", [](web::Context& c) { c.Write(200, "text/plain", "ok"); });
  web::Request req;
  req.method = "GET";
  req.path = "/files/";
  req.query = R"(a="><script>alert('x')</script>&b=1)";
  web::Response res;
  engine.Handle(req, res);
  EXPECT_EQ(res.status, 301);
  // Location carries the query unchanged; only the copy inside the page is escaped.
  EXPECT_EQ(res.Header("Location"), R"(/files?a="><script>alert('x')</script>&b=1)");
  EXPECT_EQ(res.body,
            "<a href=\"/files?a=&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;b=1\">Moved "
            "Permanently</a>.\n\n");
}

}  // namespace
