/*
 * Declares the endpoint handlers as static members of structs that hold no data, so a handler
 * needs no object and can be used as a plain function taking the request's context. Whatever a
 * request needs therefore arrives through the context or lives in the services.
 */
#pragma once
// One handler per endpoint: binds the parameters, calls one service operation and writes
// the envelope. Handlers never touch the database.
#include "web/context.hpp"

namespace controllers {

// Defined across four source files: batch analysis, job intake, job search and job update.
struct JobInfoController {
  static void GetJobInfoPage(web::Context& c);
  static void AddAndUpdateFrequentAndAiMatch(web::Context& c);
  static void GetListByTaskId(web::Context& c);
  static void UpdateRemark(web::Context& c);
  static void BatchUpdateDelivered(web::Context& c);
  static void BatchSetAiComplete(web::Context& c);
  static void BatchDelete(web::Context& c);
  static void BatchAiMatchJob(web::Context& c);
  static void BatchAiMatchJobByTaskId(web::Context& c);
  static void BatchUpdateAutoApply(web::Context& c);
  static void GetAutoApplyList(web::Context& c);
  static void GetAutoApplyJobInfoById(web::Context& c);
  static void UpdateGreetingUrl(web::Context& c);
  static void AutoApplySuccess(web::Context& c);
};

// AddTask and UpdateProperty go on with a partly bound body instead of refusing it.
struct TaskController {
  static void AddTask(web::Context& c);
  static void GetById(web::Context& c);
  static void UpdateProperty(web::Context& c);
  static void GetRecentTask(web::Context& c);
  static void GetTrendData(web::Context& c);
};

struct MyInfoController {
  static void GetMyInfo(web::Context& c);
  static void SaveMyInfo(web::Context& c);
};

struct AiCallController {
  static void GetSummary(web::Context& c);
  static void GetPage(web::Context& c);
};

// Both handlers forward to functions of the selfcheck namespace and bind no parameters.
struct SelfCheckController {
  static void Get(web::Context& c);
  static void TestAi(web::Context& c);
};

// GetCompanyInfoFromAgent is defined apart from the others, in company_agent_controller.cpp.
struct CompanyRemarkController {
  static void AddCompanyRemark(web::Context& c);
  static void GetAllCompanyRemark(web::Context& c);
  static void GetCompanyRemarkByPage(web::Context& c);
  static void UpdateCompanyRemark(web::Context& c);
  static void DeleteCompanyRemark(web::Context& c);
  static void GetCompanyInfoFromAgent(web::Context& c);
  static void GetCompanyByName(web::Context& c);
};

}  // namespace controllers
