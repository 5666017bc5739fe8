#pragma once
// The API viewer's static files, compiled into the binary at build time.
#include <vector>

#include "web/embedded_file.hpp"

namespace docs {

const std::vector<web::EmbeddedFile>& ViewerFiles();

}  // namespace docs
