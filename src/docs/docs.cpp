/*
 * Serves the API viewer and its two documents from memory. DocJSON writes the short Swagger 2.0
 * document from the shared SwaggerInfo record, while the complete OpenAPI text is built elsewhere
 * and reaches Viewer through a shared pointer. The handler that Viewer returns picks the answer by
 * the rest of the path: the page, its script, one of the documents, then the embedded files.
 */
#include "docs/docs.hpp"

#include <string_view>

#include "docs/embedded_files.hpp"
#include "json/writer.hpp"
#include "web/trust.hpp"

namespace docs {

// The initializers are positional, in the order of Info's fields: version, host, base path,
// schemes, title, description. Reordering the fields would silently mix up the texts.
Info SwaggerInfo{"1.0 版本", "", "", {}, "KesaApi Swagger 标题", "KesaApi Service 描述"};

namespace {

// Our own page: loads the documents from beside itself and asks no outside validator. The
// specified doc.json opens first; the selector switches to the complete document.
constexpr std::string_view kIndexHtml = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>Swagger UI</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="stylesheet" type="text/css" href="./index.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
  <link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16">
</head>
<body>
  <div id="swagger-ui"></div>
  <script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
  <script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
  <script src="./swagger-initializer.js" charset="UTF-8"></script>
</body>
</html>
)";

// The page's script, a file of its own so that the page's policy allows no inline script.
constexpr std::string_view kInitializerJs = R"(window.onload = function () {
  window.ui = SwaggerUIBundle({
    urls: [
      { url: "doc.json", name: "KesaApi（doc.json）" },
      { url: "openapi.json", name: "Kesa API（完整）" }
    ],
    dom_id: "#swagger-ui",
    deepLinking: true,
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
)";

// Scripts and the document only from the service itself; the viewer sets inline styles and
// draws its icons from data: addresses.
constexpr std::string_view kViewerPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'self'";

// A JSON array of quoted strings: two items a and b give ["a","b"], and an empty list gives [], as
// the initial SwaggerInfo does for its schemes.
std::string StringList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += json::Quote(items[i]);
  }
  return out + "]";
}

}  // namespace

// Reads SwaggerInfo on each call, so a base path set after start shows up in the next reply. The
// values pass through json::Quote, since a quote or line break in a title would otherwise break
// the document.
std::string DocJSON() {
  const Info& i = SwaggerInfo;
  std::string out;
  out += "{\n";
  out += "    \"schemes\": " + StringList(i.Schemes) + ",\n";
  out += "    \"swagger\": \"2.0\",\n";
  out += "    \"info\": {\n";
  out += "        \"description\": " + json::Quote(i.Description) + ",\n";
  out += "        \"title\": " + json::Quote(i.Title) + ",\n";
  out += "        \"contact\": {},\n";
  out += "        \"version\": " + json::Quote(i.Version) + "\n";
  out += "    },\n";
  out += "    \"host\": " + json::Quote(i.Host) + ",\n";
  out += "    \"basePath\": " + json::Quote(i.BasePath) + ",\n";
  out += "    \"paths\": {}\n";
  out += "}";
  return out;
}

// The handler captures the pointer, not the text, and reads it on each request; that is why the
// document may be filled in after this route is registered. The pointer must not be null.
web::Handler Viewer(std::shared_ptr<const std::string> complete) {
  return [complete = std::move(complete)](web::Context& c) {
    // Set before any branch, so the redirect and the 404 carry the policy too.
    web::ProtectPage(c.response, kViewerPolicy);
    std::string_view name = c.param;  // "/index.html", "/", ...
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty()) {
      // A relative target: the browser resolves it against /swagger/ to /swagger/index.html,
      // whatever host it used.
      c.response.SetHeader("Location", "index.html");
      c.Write(301, "text/html; charset=utf-8", "");
      return;
    }
    if (name == "index.html") return c.Write(200, web::ContentTypeOf(name), kIndexHtml);
    if (name == "swagger-initializer.js") return c.Write(200, web::ContentTypeOf(name), kInitializerJs);
    if (name == "doc.json") return c.Write(200, web::ContentTypeOf(name), DocJSON());
    if (name == "openapi.json") return c.Write(200, web::ContentTypeOf(name), *complete);
    // Names are compared whole with the embedded list, so a request never opens a file on disk.
    for (const auto& f : ViewerFiles())
      if (f.name == name) return c.Write(200, web::ContentTypeOf(name), f.data);
    c.Write(404, "text/plain", "404 page not found");
  };
}

}  // namespace docs
