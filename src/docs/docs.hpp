#pragma once
// The API documents and the interactive viewer served under /swagger/.
#include <memory>
#include <string>
#include <vector>

#include "web/context.hpp"

namespace docs {

struct Info {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;
};

// The document's record; Router sets BasePath before the viewer route is added.
extern Info SwaggerInfo;

// The Swagger 2.0 document built from SwaggerInfo, indented by four spaces.
std::string DocJSON();

// GET /swagger/*any: the viewer page, its static files, doc.json and the complete document
// openapi.json, whose text is filled in once every route is registered.
web::Handler Viewer(std::shared_ptr<const std::string> complete);

}  // namespace docs
