/*
 * Generates the complete OpenAPI 3.0 document from the engine's route table. OpenAPI walks the
 * routes and has Operation describe each one; on the way the routes' schema functions add the
 * records they use to one shared SchemaSet. Only after that walk is the set complete, so the
 * components are assembled last. Schemas and shared replies are linked by name through $ref, so a
 * name used in a reference must match the key under which the component is stored.
 */
#include "docs/openapi.hpp"

#include <algorithm>

#include "controllers/envelope.hpp"
#include "docs/docs.hpp"
#include "json/writer.hpp"
#include "text/case.hpp"

namespace docs {

namespace {

using json::Array;
using json::Object;
using json::Value;

// Used both by Ref and by the SchemaSet in OpenAPI, so references to the fixed replies and to
// collected records point into the same section.
constexpr std::string_view kSchemas = "#/components/schemas/";
// Must equal the text the server sends for an unknown path, as the viewer does for an unknown
// file, because the schema admits only this value.
constexpr std::string_view kNotFoundBody = "404 page not found";

constexpr std::string_view kOverview =
    "Kesa 本机服务的全部接口，由路由表和记录的描述生成。\n\n"
    "- JSON 回复都是信封 `{code, msg, data}`：成功时 code 为 200、msg 为「操作成功」、data 为结果；"
    "失败时 code 为 500、msg 为原因、data 为 null（FailureReply）；处理中出现意外故障时只有 code 500 和 msg，"
    "没有 data（RecoveryReply）。\n"
    "- JSON 请求体：缺少的键和 null 取零值，多余的键被忽略；请求体为空、不是 JSON 或类型不符时状态码为 400。"
    "查询参数不合法时状态码仍为 200，回复 code 500、msg「参数错误」。\n"
    "- 没有的路径（以及已有路径的其他方法）回复 404，text/plain，正文「404 page not found」；"
    "只差末尾斜杠的路径先被重定向（GET 为 301，其他方法为 307）。\n"
    "- 跨域访问：config.yml 没有 origins 时任何来源均可；有 origins 时只对其中的来源和本服务自己的页面开放。"
    "请求的主机名（Host）不是 IP 地址、localhost 或 hosts 中的名字，或来源不被允许时，任何路径都回复 403"
    "（RefusedReply）。预检请求（OPTIONS）直接回复 204。\n"
    "- 事件通道 GET /api/task/getChanel 以 Server-Sent Events 推送进度文字，事件名均为 message。";

// FailureReply becomes {"$ref":"#/components/schemas/FailureReply"}. The name is not checked
// against the schemas that exist.
Value Ref(std::string_view name) { return Object{{"$ref", std::string(kSchemas) + std::string(name)}}; }

// The content map of a reply or request body with a single media type.
Value Content(std::string_view type, Value schema) {
  return Object{{std::string(type), Object{{"schema", std::move(schema)}}}};
}

// The envelope of a success: code 200, "操作成功" and the handler's result.
Value SuccessEnvelope(Value data) {
  // The fixed code and the ban on further keys keep this variant apart from the failure replies;
  // oneOf demands that exactly one variant match.
  return Object{
      {"type", "object"},
      {"required", Array{"code", "msg", "data"}},
      {"properties", Object{{"code", Object{{"type", "integer"}, {"enum", Array{Value::Integer(200)}}}},
                            {"msg", Object{{"type", "string"}, {"enum", Array{std::string(controllers::kSuccessMsg)}}}},
                            {"data", std::move(data)}}},
      {"additionalProperties", false}};
}

// Shared by FailureReply and RecoveryReply, which both answer with code 500 and differ only in the
// data key.
Value FailureCode() { return Object{{"type", "integer"}, {"enum", Array{Value::Integer(500)}}}; }

// OpenAPI 3.0 has no null type: a nullable type whose one value is null.
Value NullSchema() {
  return Object{{"type", "object"}, {"nullable", true}, {"enum", Array{nullptr}}, {"description", "总是 null"}};
}

// The replies that do not depend on a route. FailureReply requires data and RecoveryReply forbids
// it, so a code 500 reply matches just one of them.
Object ReplySchemas() {
  Object out;
  out.emplace_back(
      "FailureReply",
      Object{
          {"type", "object"},
          {"description", "失败回复：code 500，msg 为原因，data 为 null。参数不合法时 msg 为「" +
                              std::string(controllers::kBadParameterMsg) +
                              "」（个别接口附上绑定错误，或如「请至少选择一个职位」的说明）"},
          {"required", Array{"code", "msg", "data"}},
          {"properties", Object{{"code", FailureCode()}, {"msg", Object{{"type", "string"}}}, {"data", NullSchema()}}},
          {"additionalProperties", false}});
  // Kept out of the oneOf lists, since it comes with HTTP status 403 and is linked from there
  // through the Refused response.
  out.emplace_back(
      "RefusedReply",
      Object{{"type", "object"},
             {"description", "拒绝的请求：code 403，msg 为「不允许的主机名: 」或「不允许的来源: 」加上被拒的值，data 为 null"},
             {"required", Array{"code", "msg", "data"}},
             {"properties", Object{{"code", Object{{"type", "integer"}, {"enum", Array{Value::Integer(403)}}}},
                                   {"msg", Object{{"type", "string"}}},
                                   {"data", NullSchema()}}},
             {"additionalProperties", false}});
  out.emplace_back("RecoveryReply",
                   Object{{"type", "object"},
                          {"description",
                           "处理中出现意外故障（如数据库出错、记录不存在）时的回复："
                           "只有 code 500 和故障说明 msg，没有 data；故障同时写入日志"},
                          {"required", Array{"code", "msg"}},
                          {"properties", Object{{"code", FailureCode()}, {"msg", Object{{"type", "string"}}}}},
                          {"additionalProperties", false}});
  return out;
}

// "/swagger/*any" -> "/swagger/{any}"
std::string TemplatePath(const std::string& path) {
  size_t star = path.rfind("/*");
  if (star == std::string::npos) return path;
  return path.substr(0, star + 1) + "{" + path.substr(star + 2) + "}";
}

// The group a route belongs to: the segment after "/api", else the first segment.
std::string Tag(const std::string& path) {
  std::string_view p = path;
  if (p.starts_with("/api/")) p.remove_prefix(4);
  p.remove_prefix(1);
  return std::string(p.substr(0, p.find('/')));
}

Value Parameters(const std::vector<web::Parameter>& params) {
  Array out;
  for (const auto& p : params) {
    Object o{{"name", p.name}, {"in", p.in}};
    // An empty description is left out instead of being written as an empty text.
    if (!p.description.empty()) o.emplace_back("description", p.description);
    // A path segment is always required.
    o.emplace_back("required", p.in == "path" || p.required);
    o.emplace_back("schema", p.schema);
    out.push_back(std::move(o));
  }
  return out;
}

// Replies of a route that answers outside the envelope: a stream or files.
Object MediaResponses(const web::RouteInfo& r) {
  Object content;
  for (const auto& type : r.doc.media) {
    // The documents themselves are JSON objects; the viewer's and the stream's files are text.
    Object schema{{"type", type == "application/json" ? "object" : "string"}};
    if (type.starts_with("image/")) schema.emplace_back("format", "binary");
    content.emplace_back(type, Object{{"schema", std::move(schema)}});
  }
  Object responses{{"200", Object{{"description", "成功"}, {"content", std::move(content)}}}};
  // Only a wildcard route can be reached with a name it does not have, so only it lists a 404 of
  // its own.
  if (r.path.find("/*") != std::string::npos)
    responses.emplace_back("404", Object{{"$ref", "#/components/responses/NotFound"}});
  responses.emplace_back("403", Object{{"$ref", "#/components/responses/Refused"}});
  return responses;
}

// Replies of a route that answers with the envelope. The possible bodies are joined in one oneOf
// because failures share HTTP status 200 with successes.
Object EnvelopeResponses(const web::RouteInfo& r, json::SchemaSet& records) {
  // Calling the result function may also register records in the set, so it has a lasting effect
  // beyond its return value. Without one, the empty schema stands for data of any form.
  Value data = r.doc.result ? r.doc.result(records) : Value(Object{});
  Array variants{SuccessEnvelope(std::move(data))};
  // A route that takes neither a body nor parameters has nothing to bind, so FailureReply is not
  // offered for it.
  const bool binds = r.doc.body || !r.doc.parameters.empty();
  if (binds) variants.push_back(Ref("FailureReply"));
  variants.push_back(Ref("RecoveryReply"));
  Value schema = Object{{"oneOf", std::move(variants)}};
  std::string description = binds ? "成功，或失败回复（code 500）" : "成功，或故障回复（code 500）";
  Object responses{
      {"200", Object{{"description", std::move(description)}, {"content", Content("application/json", schema)}}}};
  // Only a body changes the HTTP status: a failed query binding is still answered with 200. The
  // 400 reuses the schema of the 200.
  if (r.doc.body)
    responses.emplace_back("400", Object{{"description",
                                          "请求体无法绑定（为空、不是 JSON 或字段类型不符）；"
                                          "回复同 200，一般为参数错误的失败回复"},
                                         {"content", Content("application/json", schema)}});
  if (r.doc.body) responses.emplace_back("413", Object{{"$ref", "#/components/responses/TooLarge"}});
  responses.emplace_back("403", Object{{"$ref", "#/components/responses/Refused"}});
  return responses;
}

Value Operation(const web::RouteInfo& r, json::SchemaSet& records) {
  Object op{{"tags", Array{Tag(r.path)}},
            {"summary", r.doc.summary},
            {"description", r.doc.description},
            {"operationId", r.name.empty() ? r.method + " " + r.path : r.name}};
  if (!r.doc.parameters.empty()) op.emplace_back("parameters", Parameters(r.doc.parameters));
  if (r.doc.body) {
    // The body's records go into the same set as those of the results, so a record used in both
    // places is described through one collection.
    Value body = Content("application/json", r.doc.body(records));
    op.emplace_back("requestBody", Object{{"required", true}, {"content", std::move(body)}});
  }
  // A non-empty media list marks a route that answers outside the envelope; its result function,
  // if set, is then not called.
  op.emplace_back("responses", r.doc.media.empty() ? EnvelopeResponses(r, records) : MediaResponses(r));
  return op;
}

}  // namespace

// Result schema for handlers that succeed with kEmptyText: a string whose one allowed value is
// empty.
json::SchemaFn EmptyText() {
  return [](json::SchemaSet&) -> Value {
    return Object{{"type", "string"}, {"enum", Array{""}}, {"description", "空字符串"}};
  };
}

// Result schema for handlers that succeed with kNull, where the data key is present but null.
json::SchemaFn Null() {
  return [](json::SchemaSet&) { return NullSchema(); };
}

// Reads the routes as they are at the time of the call, so it has to run after the last one is
// registered; a later route would be absent from the text.
std::string OpenAPI(const web::Engine& engine) {
  json::SchemaSet records{std::string(kSchemas)};
  Object paths;
  Array tags;
  for (const auto& r : engine.Routes()) {
    std::string path = TemplatePath(r.path);
    // Routes that share a path but differ in method must go under one key. Object is appended to
    // without a search, so the lookup is what prevents a duplicate path.
    auto entry = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == path; });
    if (entry == paths.end()) {
      paths.emplace_back(path, Object{});
      // Appending may move the elements, so the iterator is taken anew.
      entry = paths.end() - 1;
    }
    // OpenAPI names operations by lower-case method, so GET becomes the key "get".
    entry->second.as_object().emplace_back(text::LowerAscii(r.method), Operation(r, records));
    std::string tag = Tag(r.path);
    // Adds a tag on its first use only, which leaves the groups in the order of the route table.
    if (std::none_of(tags.begin(), tags.end(), [&](const Value& t) { return t.Find("name")->as_string() == tag; }))
      tags.push_back(Object{{"name", tag}});
  }

  // Fixed replies first, then the collected records. This must stay below the loop, or records
  // would still be missing and their references would lead nowhere.
  Object schemas = ReplySchemas();
  for (const auto& rec : records.records()) schemas.push_back(rec);
  Value not_found_body = Object{{"type", "string"}, {"enum", Array{std::string(kNotFoundBody)}}};
  // These keys are the targets of the #/components/responses/ references written above; renaming
  // one means changing both places.
  Object responses{{"NotFound", Object{{"description", "没有这个路径或文件"},
                                       {"content", Content("text/plain", std::move(not_found_body))}}},
                   {"TooLarge", Object{{"description", "请求体超过 8 MiB：不读取，回复失败（msg 为「请求体过大」），随后关闭连接"},
                                       {"content", Content("application/json", Ref("FailureReply"))}}},
                   {"Refused", Object{{"description", "主机名或来源不被允许：请求未被处理"},
                                      {"content", Content("application/json", Ref("RefusedReply"))}}}};

  // The version comes from SwaggerInfo, so both documents show the same one.
  Value doc = Object{{"openapi", "3.0.3"},
                     {"info", Object{{"title", "Kesa API（完整）"},
                                     {"description", std::string(kOverview)},
                                     {"version", SwaggerInfo.Version}}},
                     {"servers", Array{Object{{"url", "/"}, {"description", "本机的 Kesa"}}}},
                     {"tags", std::move(tags)},
                     {"paths", std::move(paths)},
                     {"components", Object{{"schemas", std::move(schemas)}, {"responses", std::move(responses)}}}};
  return json::ToString(doc);
}

}  // namespace docs
