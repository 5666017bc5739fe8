/*
 * Checks the HTTP behaviour that surrounds the API handlers: the API document and its viewer,
 * unknown paths and their log line, the limit on body size, CORS preflight and trailing slashes.
 * Requests go to the service that the shared fixture runs, and the tests look at status, headers
 * and body as a client receives them.
 */
#include "api/harness.hpp"

namespace {

using testing_support::ApiTest;

class SpineTest : public ApiTest {};

TEST_F(SpineTest, ServesTheApiDocumentAndViewer) {
  auto doc = http().Get("/swagger/doc.json");
  EXPECT_EQ(doc.status, 200);
  // Compared byte for byte, so even a change of indentation fails.
  EXPECT_EQ(doc.body,
            "{\n    \"schemes\": [],\n    \"swagger\": \"2.0\",\n    \"info\": {\n"
            "        \"description\": \"KesaApi Service 描述\",\n        \"title\": \"KesaApi Swagger 标题\",\n"
            "        \"contact\": {},\n        \"version\": \"1.0 版本\"\n    },\n    \"host\": \"\",\n"
            "    \"basePath\": \"/api\",\n    \"paths\": {}\n}");
  auto page = http().Get("/swagger/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("swagger-ui-bundle.js"), std::string::npos);
  EXPECT_NE(page.body.find("swagger-initializer.js"), std::string::npos);
  EXPECT_NE(http().Get("/swagger/swagger-initializer.js").body.find("validatorUrl: null"), std::string::npos);
  auto bundle = http().Get("/swagger/swagger-ui-bundle.js");
  EXPECT_EQ(bundle.status, 200);
  // The size tells the full script from a stub or an error page.
  EXPECT_GT(bundle.body.size(), 100000u);
  EXPECT_EQ(bundle.header("content-type"), "application/javascript");
  auto root = http().Get("/swagger/");
  EXPECT_EQ(root.status, 301);
  EXPECT_EQ(root.header("location"), "index.html");
  EXPECT_EQ(http().Get("/swagger/missing.js").status, 404);
}

TEST_F(SpineTest, UnknownPathIsLoggedAs404) {
  auto r = http().Get("/api/nothing/here?x=1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
  std::string all = LogText();
  EXPECT_NE(all.find("req_uri=\"/api/nothing/here?x=1\" status_code=404"), std::string::npos) << all;
}

TEST_F(SpineTest, OversizedBodyGetsTheEnvelope) {
  testing_support::RawConnection raw(port());
  // Announces 9437184 bytes (9 MiB) but sends only 8. The refusal must come from the announced
  // length, because a server that waited for the body would never answer.
  raw.Send("POST /api/task/addTask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9437184\r\n\r\n{\"name\":");
  std::string reply = raw.ReadUntil("}");
  EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"({"code":500,"msg":"请求体过大","data":null})"), std::string::npos);
}

TEST_F(SpineTest, PreflightNeverReachesTheHandler) {
  auto r = http().Request("OPTIONS", "/api/task/addTask", "", {{"Origin", "http://ext.example"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,HEAD");
  EXPECT_EQ(r.header("access-control-allow-headers"), "Origin,Content-Length,Content-Type,Authorization");
  EXPECT_EQ(r.header("access-control-max-age"), "43200");
  // Without an Origin header the request is no preflight, so it goes on to routing and finds no
  // OPTIONS route.
  EXPECT_EQ(http().Request("OPTIONS", "/api/task/addTask").status, 404);
}

TEST_F(SpineTest, TrailingSlashRedirects) {
  auto r = http().Get("/api/task/getById/");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header("location"), "/api/task/getById");
}

}  // namespace
