/*
 * Runs RedactUrl over a table of URLs and compares each result with the text that may be shown,
 * covering user-info, query and fragment as well as input that is no full URL.
 */
#include "web/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RedactUrl, DropsUserInfoQueryAndFragment) {
  struct Case {
    const char* url;
    const char* shown;
  };
  // An @ counts as the end of user-info only before the path, so /path@not-user-info stays. A bare
  // trailing ? is kept, even when a fragment after it is dropped.
  const Case cases[] = {
      {"https://api.dify.ai/v1/workflows/run", "https://api.dify.ai/v1/workflows/run"},
      {"https://api.dify.ai/v1/workflows/run?api_key=k", "https://api.dify.ai/v1/workflows/run"},
      {"https://me:pw@api.dify.ai:8443/run?a=1#frag", "https://api.dify.ai:8443/run"},
      {"http://a@b@host/run", "http://host/run"},  // the last @ ends the user-info
      {"http://host/path@not-user-info", "http://host/path@not-user-info"},
      {"http://host?k=v", "http://host"},
      {"http://host#k", "http://host"},
      {"https://api.coze.cn/v3/chat?", "https://api.coze.cn/v3/chat?"},  // nothing to hide
      {"http://u:p@host?#frag", "http://host?"},
      {"http://[::1]:9/x?y", "http://[::1]:9/x"},
      {"user:pw@host/run?x", "host/run"},  // no scheme
      {"example.com/a://b?x", "example.com/a://b"},
      {"http://[bad?k", "http://[bad"},
      {"", ""},
      {"?only=query", ""},
      {"?", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::RedactUrl(c.url), c.shown) << c.url;
}

}  // namespace
