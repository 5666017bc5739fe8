// The screening reasons and the preview of proposed lists.
#include "controllers/screening_controller.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "controllers/envelope.hpp"
#include "dto/screening.hpp"
#include "service/screening_service.hpp"
#include "web/binding.hpp"

namespace controllers {

namespace {

// More ids than a page of the dashboard ever shows, and few enough for one statement.
constexpr size_t kMaxIds = 1000;

// "1,2,3": positive decimal ids joined by commas. Anything else, none, or more than kMaxIds
// is no list.
std::optional<std::vector<int64_t>> ParseIds(std::string_view text) {
  std::vector<int64_t> ids;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    int64_t id = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), id);
    if (part.empty() || part[0] == '-' || ec != std::errc() || end != part.data() + part.size() || id < 1)
      return std::nullopt;
    ids.push_back(id);
    if (ids.size() > kMaxIds) return std::nullopt;
    if (comma == std::string_view::npos) return ids;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

void ScreeningController::GetByJobIds(web::Context& c) {
  auto text = c.Query("ids");
  auto ids = text ? ParseIds(*text) : std::nullopt;
  if (!ids) return ReturnBadParameter(c);
  ReturnSuccess(c, service::screeningServiceImpl{}.GetByJobIds(*ids));
}

void ScreeningController::GetSummary(web::Context& c) {
  dto::ScreeningSummaryParam params;
  if (!web::BindQuery(c.request, params).empty() || params.Days < 1) return ReturnBadParameter(c);
  ReturnSuccess(c, service::screeningServiceImpl{}.GetSummary(params.Days));
}

void ScreeningController::GetScreenedPage(web::Context& c) {
  dto::ScreenedPageParam params;
  if (!web::BindQuery(c.request, params).empty()) return ReturnBadParameter(c);
  ReturnSuccess(c, service::screeningServiceImpl{}.GetScreenedPage(params));
}

void ScreeningController::Preview(web::Context& c) {
  dto::ScreeningPreviewParam params;
  if (!web::BindJSON(c, params).empty() || params.Days < 1) return ReturnBadParameter(c);
  ReturnSuccess(c, service::screeningServiceImpl{}.Preview(params));
}

}  // namespace controllers
