#pragma once
// The screening reasons: those of given postings, a summary per day and rule, the page of
// screened postings, and proposed lists tried before they are saved.
#include "web/context.hpp"

namespace controllers {

struct ScreeningController {
  static void GetByJobIds(web::Context& c);
  static void GetSummary(web::Context& c);
  static void GetScreenedPage(web::Context& c);
  static void Preview(web::Context& c);
};

}  // namespace controllers
