/*
 * Builds the web engine: the middleware chain, the routes with their descriptions, and the
 * complete API document derived from them. A request passes the middleware in the order of the Use
 * calls and then reaches its route's handler. Exceptions thrown further in come back to
 * customRecovery, which turns them into a reply; refusals of the trust gate go through
 * RefuseRequest. config::Conf must be loaded before Router is called, because its hosts and
 * origins are read while the engine is built.
 */
#include "router/router.hpp"

#include <string>
#include <vector>

#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "controllers/params.hpp"
#include "controllers/screening_controller.hpp"
#include "docs/docs.hpp"
#include "docs/openapi.hpp"
#include "dto/dto.hpp"
#include "dto/screening.hpp"
#include "internal/middleware/logger.hpp"
#include "internal/middleware/request_log.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"
#include "models/task.hpp"
#include "platform/console_sink.hpp"
#include "platform/stack_trace.hpp"
#include "selfcheck/selfcheck.hpp"
#include "ui/dashboard.hpp"
#include "events/channel.hpp"
#include "web/cors.hpp"
#include "web/recovery.hpp"
#include "web/request_line.hpp"
#include "web/trust.hpp"

namespace router {

// Wraps the rest of the chain: c.Next() runs what was registered after this handler, and a normal
// return leaves at once. After an exception the text goes to the log, the stack to the console and
// a failure reply to the client.
void customRecovery(web::Context& c) {
  // Declared outside the try because the exception object ends with its catch block, while the
  // reporting below, shared by both catch branches, still needs the text.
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

// A request from a host name or origin that config.yml does not allow.
void RefuseRequest(web::Context& c, web::Refused what, std::string_view value) {
  // The parentheses matter: without them the plus would bind to the origin wording alone, and a
  // refused host would be reported without its name.
  const std::string msg = (what == web::Refused::kHost ? "不允许的主机名: " : "不允许的来源: ") + std::string(value);
  controllers::WriteEnvelope(c, 403, 403, msg, controllers::kNull);
}

// The file name a static-file route serves, taken from the rest of its path.
web::Parameter FileNameParameter(std::string description) {
  return {.name = "any", .in = "path", .description = std::move(description), .schema = json::Object{{"type", "string"}}};
}

// Needs a stream that lives as long as the returned engine, which is given its address. The caller
// owns the engine.
std::unique_ptr<web::Engine> Router(std::ostream& console) {
  platform::Write(console,
                  "[WEB-debug] [WARNING] Running in \"debug\" mode.\n"
                  "[WEB-debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware already "
                  "attached.\n");
  auto engine = std::make_unique<web::Engine>(&console);
  // The order of the Use calls is the nesting order. This logger and the last-resort recovery lie
  // outside customRecovery; the gate, Cors, the file logger and the route handlers lie inside it.
  engine->Use(web::ConsoleLogger(console));
  // Stands outside customRecovery, so an exception thrown while that one is logging or replying
  // still has a handler above it.
  engine->Use(web::LastResortRecovery(platform::Err()));
  engine->Use(customRecovery);
  // An absent Hosts setting is handed over as an empty list, so the gate cannot tell absent from
  // empty. Refusals are written by RefuseRequest, which gives them the same envelope as the API's
  // other replies. The gate comes before Cors and the file logger in the chain.
  engine->Use(web::TrustGate({.hosts = config::Conf.Hosts.value_or(std::vector<std::string>{}),
                              .origins = config::Conf.Origins,
                              .refuse = RefuseRequest}));
  // Uses the same Origins setting as the gate, so both work from one list; keep them together when
  // changing either. Browsers do not accept a wildcard origin for requests with credentials, which
  // is why explicit origins go with allow_credentials. The preflight lifetime is 12 * 3600 = 43200
  // seconds, or 12 hours.
  engine->Use(web::Cors({.allow_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"},
                         .allow_headers = {"Origin", "Content-Length", "Content-Type", "Authorization"},
                         .allow_credentials = true,
                         .max_age_seconds = 12 * 3600,
                         .allow_origins = config::Conf.Origins}));
  engine->Use(middleware::LoggerToFile());

  // Has to agree with the "/api" prefix of the group created below; changing one alone would make
  // the Swagger 2.0 document point at the wrong paths.
  docs::SwaggerInfo.BasePath = "/api";
  web::Group root = engine->Root();
  // The complete document describes every route, so it is written once the last one is added.
  auto complete = std::make_shared<std::string>();
  // The viewer receives the document's holder while the string is still empty; it is filled at the
  // end of this function. The shared pointer keeps the string alive after Router returns, and the
  // text has to be read through it when a request comes, not at registration.
  root.GET("/swagger/*any", docs::Viewer(complete), "docs.ServeViewer",
           {.summary = "API 查看器与文档",
            .description = "查看器页面 index.html 及其静态文件、Swagger 2.0 文档 doc.json 和本完整文档 openapi.json；"
                           "/swagger/ 重定向到 index.html。只读。",
            .parameters = {FileNameParameter("文件名：index.html、doc.json、openapi.json 或查看器自带的静态文件")},
            .media = {"text/html", "application/json", "application/javascript", "text/css", "image/png"}});
  // Registered on the root group like the viewer, so neither path lies under "/api".
  root.GET("/ui/*any", ui::ServeDashboard, "ui.ServeDashboard",
           {.summary = "仪表盘",
            .description = "浏览器里的仪表盘：今天的计数和事件通道、7 天和 30 天趋势、职位的筛选与操作、批量分析进度、"
                           "公司备注和公司信息、AI 调用、个人资料。/ui/ 即 index.html，其余为页面自带的脚本和样式。只读。",
            .parameters = {FileNameParameter("文件名：index.html 或页面自带的 .js、.css 文件")},
            .media = {"text/html", "application/javascript", "text/css"}});

  using namespace controllers;
  using docs::Body;
  using docs::EmptyText;
  using docs::Result;
  using web::QueryInteger;
  using web::QueryRecord;
  // Appended to the descriptions of the five routes that take a list of ids, so the wording stays
  // the same in all of them. It is a std::string because two plain literals cannot be joined with
  // a plus at run time.
  const std::string kNeedIds = "ids 为空时回复失败回复「请至少选择一个职位」。";

  // Prefixes add up through Sub: "/api", "/jobInfo" and "/getJobInfoPage" make
  // "/api/jobInfo/getJobInfoPage".
  web::Group api = root.Sub("/api");
  web::Group job = api.Sub("/jobInfo");
  // QueryRecord takes the documented parameters from the fields of the search record, but the
  // prose is kept by hand and needs editing when a field changes. Both number limits are described
  // as exclusive: suggestMatch 60 leaves matches from 61 up, and frequent 3 leaves counts below 3.
  job.GET("/getJobInfoPage", JobInfoController::GetJobInfoPage, "controllers.JobInfoController.GetJobInfoPage",
          {.summary = "按条件分页查询职位",
           .description = "按可选条件筛选保存的职位，按新到旧返回一页列表和符合条件的总数。"
                          "isBigCompany、aiComplete、suggest、delivered 为布尔词（true、false、1、0 等），"
                          "不传或为空即不筛选；"
                          "jobName、bossName、bossActiveTime 按包含匹配；dateFrom、dateTo 限定创建时间；"
                          "suggestMatch 为匹配度下限（不含），frequent 为采集次数上限（不含），0 即不筛选；"
                          "page 从 1 开始。"
                          "参数无法解析时 msg 为「参数绑定失败: 」加原因。只读。",
           .parameters = QueryRecord<dto::JobInfoSearchParam>(),
           .result = Result<dto::JobInfoPage>()});
  // The reply carries no outcome of the analysis; that is announced on the event channel. The
  // event texts quoted here appear again in the description of "/task/getChanel", so change both
  // together.
  job.POST("/addAndUpdateFrequentAndAiMatch", JobInfoController::AddAndUpdateFrequentAndAiMatch,
           "controllers.JobInfoController.AddAndUpdateFrequentAndAiMatch",
           {.summary = "保存采集到的职位",
            .description = "保存一条职位：归入其任务（taskId 为 0 时归入当天的任务，没有则新建），"
                           "同一任务已有的相同职位不再保存；"
                           "与更早采集的同一职位关联并累加 frequent；按公司黑名单、匿名公司、招聘者活跃度和排除词筛选"
                           "（被筛掉的也保存，标为已投递）；重新统计任务的职位数。"
                           "needAiAnalysis 为 true 时交给后台 AI 分析。"
                           "事件通道发送「保存一个职位」，"
                           "后台分析完成后发送「AI分析完成」或「AI分析完成（复用历史结果）」。"
                           "jobName 为空时回复「参数错误」；请求体无法解析时 msg 为「参数解析失败: 」加原因。",
            .body = Body<RequestParams>(),
            .result = EmptyText()});
  // A single parameter has no record to be derived from, so its name is written out here and must
  // be kept equal to the one the handler reads.
  job.GET("/getListByTaskId", JobInfoController::GetListByTaskId, "controllers.JobInfoController.GetListByTaskId",
          {.summary = "列出任务的全部职位",
           .description = "返回任务 taskId 下保存的全部职位。只读。",
           .parameters = {QueryInteger("taskId", true, "任务 id")},
           .result = Result<std::vector<models::JobInfo>>()});
  // Parms is not the Params used by getCompanyInfoFromAgent; the two names differ by one letter
  // and describe different requests.
  job.POST("/updateRemark", JobInfoController::UpdateRemark, "controllers.JobInfoController.UpdateRemark",
           {.summary = "修改职位备注",
            .description = "把职位 id 的备注改为 remark。",
            .body = Body<Parms>(),
            .result = EmptyText()});
  // Shares its body type with batchDelete, where value is documented as unused; a change to
  // BatchUpdateParam therefore shows in both routes.
  job.POST("/batchUpdateDelivered", JobInfoController::BatchUpdateDelivered,
           "controllers.JobInfoController.BatchUpdateDelivered",
           {.summary = "批量标记是否已投递",
            .description = "把 ids 中职位的 delivered 设为 value。" + kNeedIds,
            .body = Body<dto::BatchUpdateParam>(),
            .result = EmptyText()});
  // The JSON key forceMatch has a different meaning per route: here it is the new aiComplete flag,
  // in batchAiMatchJob it asks for a repeated analysis, and in batchUpdateAutoApply it is ignored.
  // Clients depend on the key as it is.
  job.POST("/batchSetAiComplete", JobInfoController::BatchSetAiComplete,
           "controllers.JobInfoController.BatchSetAiComplete",
           {.summary = "批量设置 AI 分析完成标志",
            .description = "把 ids 中职位的 aiComplete 设为 forceMatch 的值（标志沿用 forceMatch 这个键）。" + kNeedIds,
            .body = Body<IdsCompleteObj>(),
            .result = EmptyText()});
  job.POST("/batchDelete", JobInfoController::BatchDelete, "controllers.JobInfoController.BatchDelete",
           {.summary = "批量删除职位",
            .description = "删除 ids 中的职位（value 不使用）。" + kNeedIds,
            .body = Body<dto::BatchUpdateParam>(),
            .result = EmptyText()});
  // Since the reply comes before the work, progress is visible on the event channel alone, for
  // example as 3/10 after the third of ten postings. Missed events are not sent again, so a client
  // should be connected to the channel before it calls this.
  job.POST("/batchAiMatchJob", JobInfoController::BatchAiMatchJob, "controllers.JobInfoController.BatchAiMatchJob",
           {.summary = "批量 AI 分析选中的职位",
            .description = "立即回复，随后在后台逐个分析 ids 中的职位；forceMatch 为 true 时已有结论的也重新分析。"
                           "每分析完一个，事件通道发送「ai完成一条数据的分析，进度：」加完成数/总数、「，"
                           "失败数量：」加失败数；"
                           "无法排队时发送「ai分析过程出错」。" + kNeedIds,
            .body = Body<IdsObj>(),
            .result = EmptyText()});
  // Takes one task id rather than a list, hence no kNeedIds sentence here.
  job.POST("/batchAiMatchJobByTaskId", JobInfoController::BatchAiMatchJobByTaskId,
           "controllers.JobInfoController.BatchAiMatchJobByTaskId",
           {.summary = "批量 AI 分析任务的职位",
            .description = "立即回复，随后在后台分析任务 taskId 下所有未投递的职位（不强制重新分析）；"
                           "事件通道的进度文字同 batchAiMatchJob。",
            .body = Body<IdObj>(),
            .result = EmptyText()});
  // First step of the auto-apply cycle: this route queues postings, getAutoApplyList is polled for
  // them, and autoApplySuccess reports how each one ended.
  job.POST("/batchUpdateAutoApply", JobInfoController::BatchUpdateAutoApply,
           "controllers.JobInfoController.BatchUpdateAutoApply",
           {.summary = "加入自动投递队列",
            .description = "把 ids 中的职位标为待自动投递（autoApply 为 1），"
                           "autoApplyDate 记为当前时间（forceMatch 不使用）。" +
                           kNeedIds,
            .body = Body<IdsObj>(),
            .result = EmptyText()});
  // The window counts from autoApplyDate: a posting queued at 10:00 is listed until 12:00. After
  // that getAutoApplyJobInfoById still finds it, because that route ignores the age.
  job.GET("/getAutoApplyList", JobInfoController::GetAutoApplyList, "controllers.JobInfoController.GetAutoApplyList",
          {.summary = "自动投递队列",
           .description = "返回两小时内加入自动投递队列、尚未投递的职位。只读。",
           .result = Result<std::vector<models::JobInfo>>()});
  // A miss is answered with an empty record and not with an error, so callers have to test for id
  // 0. The getById route of tasks and getCompanyByName follow the same convention.
  job.GET("/getAutoApplyJobInfoById", JobInfoController::GetAutoApplyJobInfoById,
          "controllers.JobInfoController.GetAutoApplyJobInfoById",
          {.summary = "取队列中的一个职位",
           .description = "返回在自动投递队列中的职位 id（不论加入多久）；没有时返回 id 为 0 的空记录。只读。",
           .parameters = {QueryInteger("id", true, "职位 id")},
           .result = Result<models::JobInfo>()});
  job.POST("/updateGreetingUrl", JobInfoController::UpdateGreetingUrl,
           "controllers.JobInfoController.UpdateGreetingUrl",
           {.summary = "记录打招呼链接",
            .description = "把职位 id 的 greetingUrl 改为所给链接。",
            .body = Body<UpdateGreetingUrlParams>(),
            .result = EmptyText()});
  // Setting delivered is what takes the posting off the polled list, which holds undelivered ones,
  // whatever state is stored in autoApply.
  job.POST("/autoApplySuccess", JobInfoController::AutoApplySuccess, "controllers.JobInfoController.AutoApplySuccess",
           {.summary = "报告自动投递结果",
            .description = "把职位 id 标为已投递，autoApply 记为报告的状态；没有这个职位时什么也不改。",
            .body = Body<AutoApplySuccessParams>(),
            .result = EmptyText()});

  web::Group task = api.Sub("/task");
  // The stored record describes both request and reply, so a new field in models::Task appears in
  // both schemas, even one such as the counters, whose sent values are documented as ignored.
  task.POST("/addTask", TaskController::AddTask, "controllers.TaskController.AddTask",
            {.summary = "新建任务",
             .description = "新建一次采集任务并返回它（带上 id 和时间）；三个计数总从 0 开始。"
                            "请求体个别字段类型不符时其余字段照用，回复状态码为 400。",
             .body = Body<models::Task>(),
             .result = Result<models::Task>()});
  task.GET("/getById", TaskController::GetById, "controllers.TaskController.GetById",
           {.summary = "按 id 取任务",
            .description = "返回任务 id；没有时返回 id 为 0 的空记录。只读。",
            .parameters = {QueryInteger("id", true, "任务 id")},
            .result = Result<models::Task>()});
  // Zero and empty mean "leave unchanged": a body with id 4, an empty name and totalNum 12 changes
  // totalNum alone. As a result this route cannot set a counter back to 0.
  task.POST("/updateProperty", TaskController::UpdateProperty, "controllers.TaskController.UpdateProperty",
            {.summary = "修改任务",
             .description = "把 name 以及 totalNum、newNum、suggestNum 中非空、非 0 的值写入任务 id；"
                            "没有这个任务时什么也不改。"
                            "请求体个别字段类型不符时其余字段照用，回复状态码为 400。",
             .body = Body<models::Task>(),
             .result = docs::Null()});
  // An id of 0 marks a task that is not stored yet. It can still be passed on as taskId when a
  // posting is saved, where 0 selects the task of the day and creates it if needed.
  task.GET("/getRecentTask", TaskController::GetRecentTask, "controllers.TaskController.GetRecentTask",
           {.summary = "最新的任务",
            .description = "返回最新建立的任务；还没有任务时返回以今天日期命名、未保存的任务（id 为 0）。只读。",
            .result = Result<models::Task>()});
  // Describes a media type and no result, because the reply is an open stream and not a JSON
  // envelope. Clients call the path as it is spelled here, and the handler's name is plain text
  // that does not follow the C++ namespace.
  task.GET("/getChanel", events::HandleSSE, "utils.HandleSSE",
           {.summary = "事件通道",
            .description = "Server-Sent Events 长连接：连上即收到 hello，之后收到服务广播的进度文字："
                           "「保存一个职位」「AI分析完成」「AI分析完成（复用历史结果）」"
                           "「ai完成一条数据的分析，进度：完成数/总数，失败数量：失败数」「ai分析过程出错」。"
                           "每个事件是一行 event:message、若干行 data:（文字中的换行另起 data 行，"
                           "回车写作 \\r）和一个空行。"
                           "连接一直保持到客户端断开；断开期间的消息不会补发。",
            .media = {"text/event-stream"}});
  // Values other than 7 and 30 are not refused: days=30 covers 30 days, while days=14 is treated
  // as 7.
  task.GET("/getTrendData", TaskController::GetTrendData, "controllers.TaskController.GetTrendData",
           {.summary = "最近几天的趋势",
            .description = "最近 days 天内建立的任务，按建立先后逐个列出其计数，并给出三项合计。只读。",
            .parameters = {QueryInteger("days", false, "天数：7 或 30；不传或其他值均按 7")},
            .result = Result<dto::TrendData>()});

  web::Group my = api.Sub("/myInfo");
  // Unlike the lookups that answer a miss with an empty record, this one answers with a failure
  // whose msg is EOF, so a client has to expect that before the first save.
  my.GET("/getMyInfo", MyInfoController::GetMyInfo, "controllers.MyInfoController.GetMyInfo",
         {.summary = "读取个人资料",
          .description = "返回保存的个人资料：简历摘要、求职条件、打招呼语、排除词、Coze 令牌和客户端偏好。"
                         "还没有保存过时回复故障回复（msg 为 EOF）。只读。",
          .result = Result<dto::MyInfo>()});
  // Replaces the whole profile, so a client that changes one value has to read the profile first
  // and send all of it back; a key left out is stored empty.
  my.POST("/saveMyInfo", MyInfoController::SaveMyInfo, "controllers.MyInfoController.SaveMyInfo",
          {.summary = "保存个人资料",
           .description = "用请求体整体替换个人资料，没给的键存为空值。请求体无法绑定时 msg 为绑定错误本身。",
           .body = Body<dto::MyInfo>(),
           .result = docs::Null()});

  web::Group company = api.Sub("/companyRemark");
  // Finds its record by company name and keeps the fetched information, whereas
  // updateCompanyRemark goes by id and overwrites each field except the creation time. Sending a
  // partial record there clears what was left out.
  company.POST("/addCompanyRemark", CompanyRemarkController::AddCompanyRemark,
               "controllers.CompanyRemarkController.AddCompanyRemark",
               {.summary = "添加公司备注",
                .description = "按公司名保存备注和标志（黑名单 block、大公司 isBigCompany）：新公司名插入一条可见记录；"
                               "已有记录则换上标志和备注并设为可见，保留已获取的公司信息。之后采集的职位按它筛选。",
                .body = Body<models::CompanyRemark>(),
                .result = EmptyText()});
  company.GET("/getAllCompanyRemark", CompanyRemarkController::GetAllCompanyRemark,
              "controllers.CompanyRemarkController.GetAllCompanyRemark",
              {.summary = "全部公司备注",
               .description = "返回全部可见的公司备注。只读。",
               .result = Result<std::vector<models::CompanyRemark>>()});
  company.GET("/getCompanyRemarkByPage", CompanyRemarkController::GetCompanyRemarkByPage,
              "controllers.CompanyRemarkController.GetCompanyRemarkByPage",
              {.summary = "分页查询公司备注",
               .description = "返回公司名包含 companyName 的可见记录，按新到旧分页（page 从 1 开始，"
                              "limit 为负数时全部列出），"
                              "以及符合条件的总数。只读。",
               .parameters = QueryRecord<dto::CompanyRemarkSearchParam>(),
               .result = Result<dto::CompanyRemarkPage>()});
  company.POST("/updateCompanyRemark", CompanyRemarkController::UpdateCompanyRemark,
               "controllers.CompanyRemarkController.UpdateCompanyRemark",
               {.summary = "修改公司备注",
                .description = "用请求体覆盖记录 id 的全部字段（保留建立时间）；没有这条记录时插入。",
                .body = Body<models::CompanyRemark>(),
                .result = EmptyText()});
  company.POST("/deleteCompanyRemark", CompanyRemarkController::DeleteCompanyRemark,
               "controllers.CompanyRemarkController.DeleteCompanyRemark",
               {.summary = "删除公司备注",
                .description = "删除记录 id；没有这条记录时什么也不改。",
                .body = Body<DeleteParams>(),
                .result = EmptyText()});
  // Differs from the read-only GET routes: with forceQuery true it asks the AI service and stores
  // the answer, and the request stays open meanwhile, so clients need a generous timeout.
  company.GET("/getCompanyInfoFromAgent", CompanyRemarkController::GetCompanyInfoFromAgent,
              "controllers.CompanyRemarkController.GetCompanyInfoFromAgent",
              {.summary = "公司信息（AI 助手）",
               .description = "返回公司 companyName 的记录及缓存的公司信息 info；"
                              "forceQuery 为 true 时先向 Coze 公司信息机器人询问"
                              "（问题为公司名，加上 keywords），把回答和时间存入记录（没有记录时新建一条不可见的）。"
                              "名称含「某」的匿名公司从不询问。询问期间请求一直等待。",
               .parameters = QueryRecord<Params>(),
               .result = Result<models::CompanyRemark>()});
  // The parameter is written out by hand because it is a single text. It leaves .in and .required
  // at their defaults, unlike FileNameParameter, which names "path".
  company.GET("/getCompanyByName", CompanyRemarkController::GetCompanyByName,
              "controllers.CompanyRemarkController.GetCompanyByName",
              {.summary = "按公司名取备注",
               .description = "返回公司名为 companyName 的第一条记录（可见与否）；没有时返回 id 为 0 的空记录。只读。",
               .parameters = {{.name = "companyName",
                               .description = "公司名",
                               .schema = json::Object{{"type", "string"}}}},
               .result = Result<models::CompanyRemark>()});

  web::Group ai_call = api.Sub("/aiCall");
  // Days without calls are left out: with days=7 and calls on two dates the list has two entries,
  // so a chart has to fill the gaps itself.
  ai_call.GET("/getSummary", AiCallController::GetSummary, "controllers.AiCallController.GetSummary",
              {.summary = "AI 调用的每日汇总",
               .description = "最近 days 天（含今天）里每个有调用的本地日期一项，从早到晚：调用次数、失败次数、"
                              "输入、输出和总 token 数（只计服务报告了的）以及平均耗时（毫秒）。"
                              "days 小于 1 时回复「参数错误」。只读。",
               .parameters = QueryRecord<dto::AiCallSummaryParam>(),
               .result = Result<std::vector<dto::AiCallDay>>()});
  ai_call.GET("/getPage", AiCallController::GetPage, "controllers.AiCallController.GetPage",
              {.summary = "分页列出 AI 调用",
               .description = "按新到旧返回一页 AI 调用记录（服务、用途、所判职位、耗时、成败及原因、token 数；"
                              "不含密钥和提示词）以及记录总数。page 小于 1 为第一页；"
                              "limit 为 0 时不列出，为负数时全部列出。只读。",
               .parameters = QueryRecord<dto::AiCallSearchParam>(),
               .result = Result<dto::AiCallPage>()});

  web::Group self_check = api.Sub("/selfCheck");
  self_check.GET("/get", SelfCheckController::Get, "controllers.SelfCheckController.Get",
                 {.summary = "体检",
                  .description = "检查这套 Kesa 能否工作，逐项给出 ok、warn 或 fail 及说明和改正办法：版本、config.yml 与所选 AI "
                                 "服务需要的设置、个人资料、排除词、监听地址、允许的来源、日志目录、数据库（quick_check、大小）、"
                                 "磁盘空间、最近 20 次 AI 调用的失败率。fail 表示 Kesa 无法工作，warn 表示能工作但有风险。"
                                 "不向 AI 服务发送任何请求。只读。",
                  .result = Result<std::vector<selfcheck::Entry>>()});
  // A POST although it needs no body, because it sends a real request to the AI service and
  // records the call; browsers may repeat a GET on their own.
  self_check.POST("/testAi", SelfCheckController::TestAi, "controllers.SelfCheckController.TestAi",
                  {.summary = "测试 AI 服务",
                   .description = "用内置的示例职位和保存的个人资料（没有时用示例资料）向配置的 AI 服务发一次真实请求，"
                                  "回复用时、判断能否严格读取、token 数，或失败原因及常见原因的改正办法。"
                                  "这次调用记入 AI 调用记录（用途 selfcheck）。不需要请求体。",
                   .result = Result<selfcheck::AiTest>()});

  web::Group screening = api.Sub("/screening");
  // Spells out the rule names and what detail holds for each. They have to stay in step with the
  // values stored in models::Screening, which clients receive unchanged.
  const std::string kRules = "rule 为 blacklist（公司在黑名单中，detail 为公司名）、activity（招聘者活跃时间含年、月、周，"
                             "detail 为活跃时间）、anonymous（公司名含「某」，detail 为公司名）、exclusion（职位名含排除词，"
                             "detail 为该词）或 inherited（沿用更早同一职位因屏蔽而得的已投递标记，detail 为那条职位的 id）。";
  // The result is built by a lambda because the reply is an object keyed by posting id, such as
  // "12" with its list of reasons. Such keys are not known beforehand, so additionalProperties
  // gives the schema of the values. The lambda captures nothing and can be run after Router has
  // returned.
  screening.GET("/getByJobIds", ScreeningController::GetByJobIds, "controllers.ScreeningController.GetByJobIds",
                {.summary = "职位被屏蔽的原因",
                 .description = "ids 中每个有屏蔽原因的职位一项，键为职位 id，值为它的原因列表（rule、detail、"
                                "createdAt），按记录先后。" + kRules +
                                "ids 为空、不是逗号分隔的正整数或多于 1000 个时回复「参数错误」。只读。",
                 .parameters = {{.name = "ids",
                                 .required = true,
                                 .description = "逗号分隔的职位 id，例如 1,2,3",
                                 .schema = json::Object{{"type", "string"}}}},
                 .result = [](json::SchemaSet& set) -> json::Value {
                   return json::Object{{"type", "object"},
                                       {"additionalProperties",
                                        set.Of<std::vector<dto::ScreeningReason>>(json::Direction::Written)}};
                 }});
  // Counts reasons, not postings: one posting that hits the blacklist and two exclusion words adds
  // 1 to blacklist and 2 to exclusion for its day.
  screening.GET("/getSummary", ScreeningController::GetSummary, "controllers.ScreeningController.GetSummary",
                {.summary = "屏蔽原因的每日汇总",
                 .description = "最近 days 天（含今天）里每个本地日期和规则一项（没有原因的不列出），从早到晚："
                                "date、rule 和原因条数（一个职位命中两个排除词计两条；inherited 与其他规则同样计数）。"
                                "days 小于 1 或不是整数时回复「参数错误」。只读。",
                 .parameters = QueryRecord<dto::ScreeningSummaryParam>(),
                 .result = Result<std::vector<dto::ScreeningDay>>()});
  // Replies with the same page type as getJobInfoPage, so a client can show both lists with the
  // same code.
  screening.GET("/getScreenedPage", ScreeningController::GetScreenedPage,
                "controllers.ScreeningController.GetScreenedPage",
                {.summary = "分页列出被屏蔽的职位",
                 .description = "有屏蔽原因的职位，按新到旧分页（page 从 1 开始，limit 为 0 时不列出，为负数时全部列出），"
                                "以及这样的职位总数。只读。",
                 .parameters = QueryRecord<dto::ScreenedPageParam>(),
                 .result = Result<dto::JobInfoPage>()});
  // A POST because the proposed lists travel in the body, although nothing is changed. The counts
  // per word can add up to more than the combined count: a posting hit by two words is counted
  // under each but once in the total. Matching by bytes is case-sensitive, so "Java" hits
  // "JavaScript" but not "java".
  screening.POST("/preview", ScreeningController::Preview, "controllers.ScreeningController.Preview",
                 {.summary = "试用排除词和黑名单",
                  .description = "用拟定的排除词 jobExclusion 和黑名单公司 blacklist（都可省略）试筛最近 days 天"
                                 "（含今天，默认 30）采集的职位，匹配方式与采集时完全相同（职位名按字节包含排除词，"
                                 "公司名按字节相等）：每个词、每个公司会屏蔽的职位数和最新的至多 5 个例子，"
                                 "以及这些名单合起来会屏蔽的职位数（每个职位只计一次）。不改动任何数据。"
                                 "days 小于 1 或请求体无法解析时回复「参数错误」。",
                  .body = Body<dto::ScreeningPreviewParam>(),
                  .result = Result<dto::ScreeningPreview>()});

  *complete = docs::OpenAPI(*engine);
  // The document has been written by now. A route added after the OpenAPI call would be served but
  // absent from openapi.json, so new routes belong above it.
  platform::Write(console, "[WEB-debug] [WARNING] You trusted all proxies, this is NOT safe.\n");
  return engine;
}

}  // namespace router
