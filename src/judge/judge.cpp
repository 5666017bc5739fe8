/*
 * Maps the configured platform to a judge and holds the one in use. Choose replaces it and Current
 * hands it out, both under one mutex, so they may run on different threads.
 */
#include "judge/judge.hpp"

#include <mutex>

#include "judge/coze.hpp"
#include "judge/dify.hpp"
#include "judge/openai.hpp"

namespace judge {

namespace {

std::mutex chosen_mu;  // guards chosen
std::shared_ptr<const Judge> chosen;

}  // namespace

const char* SetOrNot(std::string_view value) { return value.empty() ? "未设置" : "已设置"; }

Service ServiceFor(std::string_view platform) {
  if (platform == "dify") return Service::Dify;
  if (platform == "openai") return Service::OpenAi;
  return Service::Coze;
}

std::shared_ptr<const Judge> Make(Service service) {
  switch (service) {
    case Service::Dify:
      return std::make_shared<DifyJudge>();
    case Service::OpenAi:
      return std::make_shared<OpenAiJudge>();
    case Service::Coze:
      break;
  }
  return std::make_shared<CozeJudge>();
}

void Choose(const config::Config& c) {
  // Built before locking, so the mutex is held just for the swap.
  std::shared_ptr<const Judge> judge = Make(ServiceFor(c.Jobmatchplatform));
  std::lock_guard lock(chosen_mu);
  chosen = std::move(judge);
}

std::shared_ptr<const Judge> Current() {
  std::lock_guard lock(chosen_mu);
  if (!chosen) chosen = Make(Service::Coze);
  // Returned as a shared copy: a caller's judge outlives a later Choose.
  return chosen;
}

}  // namespace judge
