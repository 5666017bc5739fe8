#include "service/json_obj_service.hpp"

#include <stdexcept>

#include "dao/dao.hpp"

namespace service {

json::ParseResult jsonObjServiceImpl::ReadJsonObj(const std::string& key) {
  // Without a row the text stays empty and parses to "EOF", which callers report as is.
  models::JsonObj obj;
  dao::Db().Table("json_objs").Where("key = ?", key).First(obj);
  return json::Parse(obj.Data);
}

json::Value jsonObjServiceImpl::GetJsonObj(const std::string& key) {
  json::ParseResult parsed = ReadJsonObj(key);
  if (!parsed.ok()) throw std::runtime_error(parsed.error);
  return std::move(parsed.value);
}

dto::MyInfo jsonObjServiceImpl::GetMyInfo() { return ReadMyInfo(GetJsonObj(kMyInfoKey)); }

void jsonObjServiceImpl::SaveJsonObj(models::JsonObj record) {
  // Count and write as one step, so two first saves cannot leave two rows under one key.
  auto& db = dao::Db();
  db.Transaction([&] {
    if (db.Table("json_objs").Where("key = ?", record.Key).Count() != 0) {
      db.Table("json_objs").Where("key = ?", record.Key).Update("data", record.Data);
      return;
    }
    record.Id = 0;  // the database numbers new rows
    db.Create(record);
  });
}

namespace {

void ReadText(const json::Value& doc, std::string_view key, std::string& out) {
  const json::Value* v = doc.Find(key);
  if (v && v->is_string()) out = v->as_string();
}

}  // namespace

dto::MyInfo ReadMyInfo(const json::Value& doc) {
  dto::MyInfo info;
  if (!doc.is_object()) return info;
  ReadText(doc, "basicInfo", info.BasicInfo);
  ReadText(doc, "limitInfo", info.LimitInfo);
  ReadText(doc, "greeting", info.Greeting);
  ReadText(doc, "bossUrl", info.BossUrl);
  ReadText(doc, "cozeToken", info.CozeToken);
  if (const json::Value* v = doc.Find("autoAiAnalysis"); v && v->is_bool()) info.AutoAiAnalysis = v->as_bool();
  if (const json::Value* v = doc.Find("autoCollectWaitTime"); v && v->is_number())
    info.AutoCollectWaitTime = json::ParseInt64Clamped(v->number_text()).value_or(0);
  if (const json::Value* v = doc.Find("jobExclusion"); v && v->is_array()) {
    std::vector<std::string> words;
    bool usable = true;
    for (const json::Value& e : v->as_array()) {
      if (e.is_string()) {
        words.push_back(e.as_string());
      } else if (e.is_null()) {
        words.emplace_back();
      } else {
        usable = false;  // one foreign element spoils the whole list
        break;
      }
    }
    if (usable) info.JobExclusion = std::move(words);
  }
  return info;
}

}  // namespace service
