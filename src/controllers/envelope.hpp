#pragma once
// The reply envelope every endpoint answers with: {"code":..,"msg":..,"data":..}.
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "web/context.hpp"

namespace controllers {

inline constexpr std::string_view kSuccessMsg = "操作成功";
inline constexpr std::string_view kBadParameterMsg = "参数错误";
inline constexpr std::string_view kNoIdsMsg = "请至少选择一个职位";

// The envelope's text, the one way every reply is made: {"code":code,"msg":msg,"data":data},
// or {"code":code,"msg":msg} when `data` is null.
template <class T>
std::string EnvelopeText(int code, std::string_view msg, const T* data) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("code");
  w.Int(code);
  w.Key("msg");
  w.String(msg);
  if (data) {
    w.Key("data");
    json::WriteValue(w, *data);
  }
  w.EndObject();
  return out;
}

// Writes {"code":code,"msg":msg,"data":data} with HTTP status `status`.
template <class T>
void WriteEnvelope(web::Context& c, int status, int code, std::string_view msg, const T& data) {
  c.JSON(status, EnvelopeText(code, msg, &data));
}

// The success reply: status 200, code 200, "操作成功" and the result.
template <class T>
void ReturnSuccess(web::Context& c, const T& data) {
  WriteEnvelope(c, 200, 200, kSuccessMsg, data);
}

// A reply whose data is null.
inline const json::Value kNull;
// A reply whose data is the empty text.
inline const std::string kEmptyText;

// code 500 with `msg` and data null; under a status a failed body binding committed, if any.
inline void ReturnFailure(web::Context& c, std::string_view msg) { WriteEnvelope(c, 200, 500, msg, kNull); }

// The bad-parameter reply "参数错误".
inline void ReturnBadParameter(web::Context& c) { ReturnFailure(c, kBadParameterMsg); }

// A batch without ids changes nothing and tells the user to pick postings: true when
// `ids` is empty and that reply was written.
inline bool RejectEmpty(web::Context& c, const std::vector<int64_t>& ids) {
  if (!ids.empty()) return false;
  ReturnFailure(c, kNoIdsMsg);
  return true;
}

// The recovery reply: {"code":500,"msg":text}, no data.
void ReturnRecovery(web::Context& c, std::string_view msg);

}  // namespace controllers
