#include "ui/dashboard.hpp"

#include <string_view>

#include "ui/page_files.hpp"
#include "web/trust.hpp"

namespace ui {

namespace {

// Everything from the service itself; the page's own icon is an empty data: address.
constexpr std::string_view kDashboardPolicy =
    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

}  // namespace

void ServeDashboard(web::Context& c) {
  web::ProtectPage(c.response, kDashboardPolicy);
  std::string_view name = c.param;  // "/", "/index.html", "/main.js", ...
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  for (const auto& f : PageFiles())
    if (f.name == name) {
      // The files change with the binary: the browser asks again on every load.
      c.response.SetHeader("Cache-Control", "no-cache");
      c.Write(200, web::ContentTypeOf(name), f.data);
      return;
    }
  c.Write(404, "text/plain", "404 page not found");
}

}  // namespace ui
