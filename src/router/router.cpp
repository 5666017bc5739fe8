#include "router/router.hpp"

#include <iostream>

#include "controllers/envelope.hpp"
#include "docs/docs.hpp"
#include "internal/middleware/logger.hpp"
#include "web/console.hpp"
#include "web/cors.hpp"

namespace router {

void customRecovery(web::Context& c) {
  std::string text;
  try {
    c.Next();
    return;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown failure";
  }
  middleware::Log.Error(text);
  std::cout << "==== Stack trace ====\n" << web::StackTrace(4096) << "\n" << std::flush;
  controllers::ReturnRecovery(c, text);
  c.Abort();
}

std::unique_ptr<web::Engine> Router(std::ostream& console, web::Handler request_log) {
  console << "[WEB-debug] [WARNING] Running in \"debug\" mode.\n"
          << "[WEB-debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware already attached.\n";
  auto engine = std::make_unique<web::Engine>(&console);
  engine->Use(web::ConsoleLogger(console));
  engine->Use(web::LastResortRecovery(std::cerr));
  engine->Use(customRecovery);
  engine->Use(web::Cors({.allow_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"},
                         .allow_headers = {"Origin", "Content-Length", "Content-Type", "Authorization"},
                         .allow_credentials = true,
                         .max_age_seconds = 12 * 3600}));
  engine->Use(std::move(request_log));

  docs::SwaggerInfo.BasePath = "/api";
  web::Group root = engine->Root();
  root.GET("/swagger/*any", docs::ServeViewer, "docs.ServeViewer");

  console << "[WEB-debug] [WARNING] You trusted all proxies, this is NOT safe.\n";
  return engine;
}

}  // namespace router
