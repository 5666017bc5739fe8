#pragma once
// The dashboard's page files, compiled into the binary at build time.
#include <vector>

#include "web/embedded_file.hpp"

namespace ui {

const std::vector<web::EmbeddedFile>& PageFiles();

}  // namespace ui
