#include "router/router.hpp"


#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "docs/docs.hpp"
#include "internal/middleware/logger.hpp"
#include "platform/console.hpp"
#include "platform/stack_trace.hpp"
#include "ui/dashboard.hpp"
#include "utils/sse.hpp"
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
  platform::Print("==== Stack trace ====\n" + platform::StackTrace(4096) + "\n");
  controllers::ReturnRecovery(c, text);
  c.Abort();
}

std::unique_ptr<web::Engine> Router(std::ostream& console, web::Handler request_log) {
  platform::Write(console,
                  "[WEB-debug] [WARNING] Running in \"debug\" mode.\n"
                  "[WEB-debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware already "
                  "attached.\n");
  auto engine = std::make_unique<web::Engine>(&console);
  engine->Use(web::ConsoleLogger(console));
  engine->Use(web::LastResortRecovery(platform::Err()));
  engine->Use(customRecovery);
  engine->Use(web::Cors({.allow_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"},
                         .allow_headers = {"Origin", "Content-Length", "Content-Type", "Authorization"},
                         .allow_credentials = true,
                         .max_age_seconds = 12 * 3600}));
  engine->Use(std::move(request_log));

  docs::SwaggerInfo.BasePath = "/api";
  web::Group root = engine->Root();
  root.GET("/swagger/*any", docs::ServeViewer, "docs.ServeViewer");
  root.GET("/ui/*any", ui::ServeDashboard, "ui.ServeDashboard");

  using namespace controllers;
  web::Group api = root.Sub("/api");
  web::Group job = api.Sub("/jobInfo");
  job.GET("/getJobInfoPage", JobInfoController::GetJobInfoPage, "controllers.JobInfoController.GetJobInfoPage");
  job.POST("/addAndUpdateFrequentAndAiMatch", JobInfoController::AddAndUpdateFrequentAndAiMatch,
           "controllers.JobInfoController.AddAndUpdateFrequentAndAiMatch");
  job.GET("/getListByTaskId", JobInfoController::GetListByTaskId, "controllers.JobInfoController.GetListByTaskId");
  job.POST("/updateRemark", JobInfoController::UpdateRemark, "controllers.JobInfoController.UpdateRemark");
  job.POST("/batchUpdateDelivered", JobInfoController::BatchUpdateDelivered,
           "controllers.JobInfoController.BatchUpdateDelivered");
  job.POST("/batchSetAiComplete", JobInfoController::BatchSetAiComplete,
           "controllers.JobInfoController.BatchSetAiComplete");
  job.POST("/batchDelete", JobInfoController::BatchDelete, "controllers.JobInfoController.BatchDelete");
  job.POST("/batchAiMatchJob", JobInfoController::BatchAiMatchJob, "controllers.JobInfoController.BatchAiMatchJob");
  job.POST("/batchAiMatchJobByTaskId", JobInfoController::BatchAiMatchJobByTaskId,
           "controllers.JobInfoController.BatchAiMatchJobByTaskId");
  job.POST("/batchUpdateAutoApply", JobInfoController::BatchUpdateAutoApply,
           "controllers.JobInfoController.BatchUpdateAutoApply");
  job.GET("/getAutoApplyList", JobInfoController::GetAutoApplyList, "controllers.JobInfoController.GetAutoApplyList");
  job.GET("/getAutoApplyJobInfoById", JobInfoController::GetAutoApplyJobInfoById,
          "controllers.JobInfoController.GetAutoApplyJobInfoById");
  job.POST("/updateGreetingUrl", JobInfoController::UpdateGreetingUrl,
           "controllers.JobInfoController.UpdateGreetingUrl");
  job.POST("/autoApplySuccess", JobInfoController::AutoApplySuccess, "controllers.JobInfoController.AutoApplySuccess");

  web::Group task = api.Sub("/task");
  task.POST("/addTask", TaskController::AddTask, "controllers.TaskController.AddTask");
  task.GET("/getById", TaskController::GetById, "controllers.TaskController.GetById");
  task.POST("/updateProperty", TaskController::UpdateProperty, "controllers.TaskController.UpdateProperty");
  task.GET("/getRecentTask", TaskController::GetRecentTask, "controllers.TaskController.GetRecentTask");
  task.GET("/getChanel", utils::HandleSSE, "utils.HandleSSE");
  task.GET("/getTrendData", TaskController::GetTrendData, "controllers.TaskController.GetTrendData");

  web::Group my = api.Sub("/myInfo");
  my.GET("/getMyInfo", MyInfoController::GetMyInfo, "controllers.MyInfoController.GetMyInfo");
  my.POST("/saveMyInfo", MyInfoController::SaveMyInfo, "controllers.MyInfoController.SaveMyInfo");

  web::Group company = api.Sub("/companyRemark");
  company.POST("/addCompanyRemark", CompanyRemarkController::AddCompanyRemark,
               "controllers.CompanyRemarkController.AddCompanyRemark");
  company.GET("/getAllCompanyRemark", CompanyRemarkController::GetAllCompanyRemark,
              "controllers.CompanyRemarkController.GetAllCompanyRemark");
  company.GET("/getCompanyRemarkByPage", CompanyRemarkController::GetCompanyRemarkByPage,
              "controllers.CompanyRemarkController.GetCompanyRemarkByPage");
  company.POST("/updateCompanyRemark", CompanyRemarkController::UpdateCompanyRemark,
               "controllers.CompanyRemarkController.UpdateCompanyRemark");
  company.POST("/deleteCompanyRemark", CompanyRemarkController::DeleteCompanyRemark,
               "controllers.CompanyRemarkController.DeleteCompanyRemark");
  company.GET("/getCompanyInfoFromAgent", CompanyRemarkController::GetCompanyInfoFromAgent,
              "controllers.CompanyRemarkController.GetCompanyInfoFromAgent");
  company.GET("/getCompanyByName", CompanyRemarkController::GetCompanyByName,
              "controllers.CompanyRemarkController.GetCompanyByName");

  web::Group ai_call = api.Sub("/aiCall");
  ai_call.GET("/getSummary", AiCallController::GetSummary, "controllers.AiCallController.GetSummary");
  ai_call.GET("/getPage", AiCallController::GetPage, "controllers.AiCallController.GetPage");

  platform::Write(console, "[WEB-debug] [WARNING] You trusted all proxies, this is NOT safe.\n");
  return engine;
}

}  // namespace router
