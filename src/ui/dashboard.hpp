#pragma once
// The dashboard under /ui/: a page of the service's own that uses the JSON API like any
// other client. Its files are compiled into the binary, so it needs nothing from outside.
#include "web/context.hpp"

namespace ui {

// GET /ui/*any: "/ui/" and "/ui/index.html" are the page; other names are its files.
void ServeDashboard(web::Context& c);

}  // namespace ui
