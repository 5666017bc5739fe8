#include "http_client/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "text/case.hpp"
#include "web/http.hpp"
#include "web/url.hpp"

namespace http_client {

namespace {

void InitCurlOnce() {
  static std::once_flag flag;
  std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 7230 token characters, the only ones a header name may hold.
bool IsToken(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A value may not carry control characters: a line break would smuggle in headers.
bool IsFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct Failure {
  ErrorKind kind = ErrorKind::None;
  std::string reason;
};

// How a plain URL reader sees the address before any request exists: text that cannot
// be a URL fails here (Create); an address without a scheme reads as a bare path, which
// only sending rejects.
Failure CheckScheme(std::string_view url, std::string& scheme) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return {ErrorKind::Create, "invalid control character in URL"};
  }
  for (std::size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return {ErrorKind::Create, "missing protocol scheme"};
      scheme = text::LowerAscii(url.substr(0, i));
      return {};
    }
    break;
  }
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.substr(0, path.find('/')).find(':') != std::string_view::npos) {
    return {ErrorKind::Create, "first path segment in URL cannot contain colon"};
  }
  return {ErrorKind::Send, "unsupported protocol scheme \"\""};
}

// Parses an http(s) address into the handle curl will send to.
Failure ParseUrl(const std::string& url, CURLU* handle, bool supported) {
  unsigned flags = CURLU_URLENCODE | (supported ? 0 : CURLU_NON_SUPPORT_SCHEME);
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), flags);
  if (rc == CURLUE_OK) return {};
  if (rc == CURLUE_NO_HOST) return {ErrorKind::Send, "no Host in request URL"};
  return {ErrorKind::Create, curl_url_strerror(rc)};
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header name (canonical) to its one value.
using Fields = std::map<std::string, std::string>;

// The header lines curl sends: the caller's fields, and empty values that drop curl's own
// defaults. Empty when out of memory.
HeaderList HeaderLines(const Fields& fields, bool with_body) {
  HeaderList list;
  auto add = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return false;
    (void)list.release();  // the same list, possibly a new head
    list.reset(head);
    return true;
  };
  bool listed = true;
  for (const auto& [key, value] : fields) {
    listed = listed &&
             add(value.empty() ? key + ";" : key + ": " + value);  // "Name;" sends an empty value
  }
  // Send only what the caller asked for: drop curl's own defaults.
  for (const char* name : {"Accept", "Expect"}) {
    if (!fields.count(name)) listed = listed && add(std::string(name) + ":");
  }
  if (with_body && !fields.count("Content-Type")) listed = listed && add("Content-Type:");
  if (!listed) list.reset();
  return list;
}

// Scheme, host (lower case) and port (the scheme's default when none is written) of an
// absolute address; empty when it does not parse.
struct Origin {
  std::string scheme, host, port;
};

Origin OriginOf(CURLU* u) {
  auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  return {text::LowerAscii(part(CURLUPART_SCHEME, 0)), text::LowerAscii(part(CURLUPART_HOST, 0)),
          part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

Origin OriginOf(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                         CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  return OriginOf(u.get());
}

bool Allowed(const Origin& from, const Origin& to) {
  if (from.host.empty() || from.host != to.host) return false;
  if (from.scheme == to.scheme) return from.port == to.port;
  return from.scheme == "http" && to.scheme == "https";
}

struct Exchange {
  Response response;
  bool head_done = false;  // the final reply's head has been read
  bool too_large = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::string_view line = Trim(std::string_view(data, size * count));
  auto& r = ex.response;
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: interim (1xx) heads are dropped.
    r.headers.clear();
    auto sp = line.find(' ');
    r.status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (r.status >= 200) ex.head_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    r.headers.emplace_back(web::CanonicalHeaderKey(Trim(line.substr(0, colon))),
                           std::string(Trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ex.response.body.size() + n > max_reply_bytes) {
    ex.too_large = true;
    ex.response.body = std::string();  // given back at once, not when the request ends
    return 0;                          // makes curl stop with a write error
  }
  ex.response.body.append(data, n);
  return n;
}

}  // namespace

bool RedirectAllowed(std::string_view from, std::string_view to) {
  return Allowed(OriginOf(from), OriginOf(to));
}

std::string Response::header(std::string_view name) const {
  std::string key = web::CanonicalHeaderKey(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return {};
}

HTTPClient::HTTPClient(std::chrono::milliseconds limit) : limit_(limit) {}

HTTPClient NewHTTPClient() { return HTTPClient(std::chrono::seconds(10)); }

HTTPResult HTTPClient::Get(const std::string& url, const Headers& headers) const {
  return Send("Get", url, nullptr, headers);
}

HTTPResult HTTPClient::Post(const std::string& url, std::string_view body,
                            const Headers& headers) const {
  return Send("Post", url, &body, headers);
}

HTTPResult HTTPClient::Send(std::string_view method, const std::string& url,
                            const std::string_view* body, const Headers& headers) const {
  HTTPResult result;
  const std::string shown = web::RedactUrl(url);
  auto fail = [&](Failure f) {
    result.kind = f.kind;
    result.error = f.kind == ErrorKind::Create
                       ? fmt::format("parse \"{}\": {}", shown, f.reason)
                       : fmt::format("{} \"{}\": {}", method, shown, f.reason);
    return result;
  };

  InitCurlOnce();
  std::string scheme;
  if (Failure f = CheckScheme(url, scheme); f.kind != ErrorKind::None) return fail(f);
  bool supported = scheme == "http" || scheme == "https";
  UrlHandle target(curl_url());
  if (!target) return fail({ErrorKind::Create, "out of memory"});
  if (Failure f = ParseUrl(url, target.get(), supported); f.kind != ErrorKind::None)
    return fail(f);
  if (!supported)
    return fail({ErrorKind::Send, fmt::format("unsupported protocol scheme \"{}\"", scheme)});

  // One value per canonical name; of two spellings of one name the later wins.
  Fields fields;
  for (const auto& [name, value] : headers) {
    std::string key = web::CanonicalHeaderKey(name);
    if (!IsToken(key))
      return fail({ErrorKind::Send, fmt::format("invalid header field name \"{}\"", name)});
    if (!IsFieldValue(value)) {
      return fail({ErrorKind::Send, fmt::format("invalid header field value for \"{}\"", key)});
    }
    fields[key] = value;
  }
  // Curl follows no redirect itself: it drops a caller's Authorization header once the
  // scheme or port changes, so a service moved from http to https would never see its token.
  EasyHandle h(curl_easy_init());
  if (!h) return fail({ErrorKind::Send, "cannot start a transfer"});
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
#endif
  if (!fields.count("Accept-Encoding")) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);

  // The limit covers the whole request, every redirect included.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  bool with_body = body != nullptr;
  for (int redirects = 0;; ++redirects) {
    HeaderList list = HeaderLines(fields, with_body);
    if (!list) return fail({ErrorKind::Send, "out of memory"});

    Exchange ex;
    errbuf[0] = '\0';
    curl_easy_setopt(c, CURLOPT_CURLU, target.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    if (limit_.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }
    if (with_body) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      if (ex.too_large) {
        result.response = std::move(ex.response);
        return fail({ErrorKind::TooLarge, fmt::format("reply body exceeds {} bytes", max_reply_bytes)});
      }
      std::string reason = errbuf[0] ? std::string(Trim(errbuf)) : curl_easy_strerror(rc);
      if (ex.head_done) result.response = std::move(ex.response);
      return fail({ex.head_done ? ErrorKind::Read : ErrorKind::Send, reason});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;  // absolute, resolved by curl; owned by the handle
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!IsRedirect(status) || !location) {
      ex.response.status = static_cast<int>(status);
      result.response = std::move(ex.response);
      return result;
    }

    if (redirects == max_redirects)
      return fail({ErrorKind::Send, fmt::format("stopped after {} redirects", max_redirects)});
    const Origin from = OriginOf(target.get());
    if (curl_url_set(target.get(), CURLUPART_URL, location, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return fail({ErrorKind::Send, fmt::format("redirect to an unusable address \"{}\"",
                                                web::RedactUrl(location))});
    const Origin next = OriginOf(target.get());
    if (next.scheme != "http" && next.scheme != "https")
      return fail({ErrorKind::Send,
                   fmt::format("redirect to unsupported protocol scheme \"{}\"", next.scheme)});
    // A redirect elsewhere would carry the body and the credentials to a server the user
    // never named (a service on this machine, say): it ends the request instead.
    if (!Allowed(from, next))
      return fail({ErrorKind::Send, fmt::format("redirect to another server \"{}\" refused",
                                                web::RedactUrl(location))});
    if (status == 303 && with_body) {
      with_body = false;
      fields.erase("Content-Type");  // describes the body no longer sent
    }
  }
}

}  // namespace http_client
