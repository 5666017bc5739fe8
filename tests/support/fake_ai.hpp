#pragma once
// Fake Coze (chat API v3) and Dify (blocking workflow run) servers for tests.
//
// Each fake serves plain HTTP on 127.0.0.1 at a free port from construction until it is
// destroyed, answers the way the real service does (envelopes, extra members we ignore,
// error replies with HTTP 200 or 4xx), and records every request it receives.
//
//   testing_support::FakeCoze coze;
//   config::Conf.Cozeurl = coze.base_url();
//   coze.statuses({"in_progress", "completed"});                     // one per status poll
//   coze.messages(FakeCoze::Finished({R"({"suggest":true,"suggestDesc":"ok","suggestMatch":85})"}));
//   ... run the code under test ...
//   auto polls = coze.requests_to("/v3/chat/retrieve");
//   EXPECT_EQ(polls[0].header("Authorization"), "Bearer tok");
//
//   testing_support::FakeOpenAI ai;
//   config::Conf.Openaiurl = ai.url();                                 // ".../v1"
//   ai.content(R"({"suggest":true,"suggestDesc":"ok","suggestMatch":85})");  // every reply
//   ai.then(FakeOpenAI::Error(401, "Incorrect API key provided"));     // the next reply only
//
//   testing_support::FakeDify dify;
//   config::Conf.Difyurl = dify.url();
//   dify.text_json(R"({"suggest":false,"suggestDesc":"远","suggestMatch":10})");
//   dify.error(401, "unauthorized", "Access token is invalid");
//   dify.moved("/old/run", 301, "/v1/workflows/run");  // as a server whose address changed
//
// Scripts may be changed at any time; a request reads the script as it is when it
// arrives. Everything is guarded by one mutex per fake, so tests may script and inspect
// from their own thread while the code under test calls in from others.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace testing_support {

// One request as the fake received it.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // percent-decoded path
  std::string query;   // raw query, without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;  // arrival

  // First value of the header (any case), "" when absent.
  std::string header(std::string_view name) const { return std::string(find(name).first); }
  bool has_header(std::string_view name) const { return find(name).second; }
  // Names of every header, in arrival order (for "exactly these headers" checks).
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
  // The body as JSON (null when it is not JSON).
  json::Value json() const { return json::Parse(body).value; }

 private:
  std::pair<std::string_view, bool> find(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return {v, true};
    return {"", false};
  }
};

// The server and the request record both fakes share. Subclasses answer through `answer`.
class FakeServer {
 public:
  // One answer: status, body (sent as JSON) and any further headers.
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };

  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  virtual ~FakeServer() = default;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // The requests whose path is exactly `path`, in arrival order.
  std::vector<SeenRequest> requests_to(std::string_view path) const {
    std::vector<SeenRequest> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Every reply waits this long before it is sent.
  void delay(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    delay_ = d;
  }
  // Requests from now on wait inside the fake, before they are answered, until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Requests inside the fake now (arrived, not yet answered), and the most there were at once.
  size_t at_once() const {
    std::lock_guard<std::mutex> lock(mu_);
    return inside_;
  }
  size_t most_at_once() const {
    std::lock_guard<std::mutex> lock(mu_);
    return most_inside_;
  }
  // Requests to `path` are answered with `status` and the Location `location` (a path of
  // this fake or any address), and the small HTML page web servers send with it.
  void moved(std::string path, int status, std::string location) {
    std::lock_guard<std::mutex> lock(mu_);
    moved_.push_back({std::move(path), status, std::move(location)});
  }

 protected:

  FakeServer() {
    engine_.Use([this](web::Context& c) {
      SeenRequest r{c.request.method, c.request.target, c.request.path, c.request.query,
                    c.request.headers, c.request.body, std::chrono::steady_clock::now()};
      Reply reply;
      std::string location;
      std::chrono::milliseconds wait{0};
      {
        std::unique_lock<std::mutex> lock(mu_);
        most_inside_ = std::max(most_inside_, ++inside_);
        released_.wait(lock, [this] { return !held_; });
        seen_.push_back(r);
        auto move = std::find_if(moved_.begin(), moved_.end(), [&](const Move& m) { return m.path == r.path; });
        if (move != moved_.end()) {
          location = move->location;
          reply.status = move->status;
        } else {
          reply = answer(r);
        }
        wait = delay_;
      }
      if (wait.count() > 0) std::this_thread::sleep_for(wait);
      if (location.empty()) {
        for (auto& h : reply.headers) c.response.headers.push_back(std::move(h));
        c.JSON(reply.status, reply.body);
      } else {
        c.response.headers.emplace_back("Location", location);
        c.Write(reply.status, "text/html", "<html><body><h1>Moved</h1></body></html>");
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        --inside_;
      }
      c.Abort();
    });
  }
  // Call at the end of the subclass constructor, once `answer` can run.
  void start() {
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.io_threads = 1;
    // A fake answers every request at once: tests count how many reach it together.
    o.handlers_per_path = 64;
    server_ = std::make_unique<web::Server>(engine_, o);
    if (!server_->Listen().empty()) throw std::runtime_error("fake server cannot listen");
    server_->Start();
  }
  // Call first in the subclass destructor: no request may reach `answer` once the
  // subclass's members are gone.
  void stop() {
    release();
    server_.reset();
  }
  // Runs under mu_.
  virtual Reply answer(const SeenRequest& r) = 0;

  mutable std::mutex mu_;  // guards the scripts of subclasses, seen_, delay_, moved_ and the counts

 private:
  struct Move {
    std::string path;
    int status;
    std::string location;
  };

  web::Engine engine_;
  std::unique_ptr<web::Server> server_;
  std::vector<SeenRequest> seen_;
  std::chrono::milliseconds delay_{0};
  std::vector<Move> moved_;
  bool held_ = false;
  std::condition_variable released_;
  size_t inside_ = 0;
  size_t most_inside_ = 0;
};

// Chat API v3: POST /v3/chat, GET /v3/chat/retrieve, GET /v3/chat/message/list.
class FakeCoze : public FakeServer {
 public:
  struct Message {
    std::string type = "answer";  // answer, function_call, tool_response, verbose, follow_up
    std::string content;
    std::string content_type = "text";
  };

  // What a finished bot run lists: a tool call and its output, the answers, the verbose
  // end-of-answer marker, then the follow-up questions.
  static std::vector<Message> Finished(const std::vector<std::string>& answers,
                                       const std::vector<std::string>& follow_ups = {}) {
    std::vector<Message> out;
    out.push_back({"function_call", R"({"name":"search","arguments":{"q":"job"},"plugin_id":7391})"});
    out.push_back({"tool_response", R"({"results":[{"title":"x"}]})"});
    for (const auto& a : answers) out.push_back({"answer", a});
    out.push_back({"verbose", R"({"msg_type":"generate_answer_finish","data":"","from_module":null,"from_unit":null})"});
    for (const auto& f : follow_ups) out.push_back({"follow_up", f});
    return out;
  }

  FakeCoze() { start(); }
  ~FakeCoze() override { stop(); }

  // Identifiers the created chat gets.
  void ids(std::string chat_id, std::string conversation_id) {
    std::lock_guard<std::mutex> lock(mu_);
    chat_id_ = std::move(chat_id);
    conversation_id_ = std::move(conversation_id);
  }
  // The create call fails with this code and message (in an HTTP 200 envelope).
  void create_error(int code, std::string msg) {
    std::lock_guard<std::mutex> lock(mu_);
    create_raw_ = Envelope(code, msg, "null");
    create_status_ = 200;
  }
  // The create call answers this body as it is.
  void create_reply(int http_status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    create_raw_ = std::move(body);
    create_status_ = http_status;
  }
  // Status of each poll in turn; the last one repeats. "" sends a chat without status.
  void statuses(std::vector<std::string> s) {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_ = std::move(s);
    polls_ = 0;
  }
  // The last_error a "failed" chat carries.
  void last_error(int code, std::string msg) {
    std::lock_guard<std::mutex> lock(mu_);
    error_code_ = code;
    error_msg_ = std::move(msg);
  }
  // Every poll answers this body as it is (overrides statuses()).
  void retrieve_reply(std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    retrieve_raw_ = std::move(body);
  }
  void messages(std::vector<Message> m) {
    std::lock_guard<std::mutex> lock(mu_);
    messages_ = std::move(m);
    list_raw_.clear();
  }
  // The message list answers this body as it is (for a data that is not an array).
  void list_reply(std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    list_raw_ = std::move(body);
  }

 private:
  static std::string Envelope(int code, std::string_view msg, std::string_view data) {
    return "{\"code\":" + std::to_string(code) + ",\"msg\":" + json::Quote(msg) + ",\"data\":" + std::string(data) +
           "}";
  }
  std::string Chat(std::string_view status) const {
    std::string out = "{\"id\":" + json::Quote(chat_id_) + ",\"conversation_id\":" + json::Quote(conversation_id_) +
                      ",\"bot_id\":\"7431658279305646119\",\"created_at\":1718000000";
    if (!status.empty()) out += ",\"status\":" + json::Quote(status);
    if (status == "failed") {
      out += ",\"failed_at\":1718000005,\"last_error\":{\"code\":" + std::to_string(error_code_) +
             ",\"msg\":" + json::Quote(error_msg_) + "}";
    } else {
      out += ",\"last_error\":{\"code\":0,\"msg\":\"\"}";
    }
    if (status == "completed")
      out += ",\"completed_at\":1718000005,\"usage\":{\"token_count\":300,\"output_count\":100,\"input_count\":200}";
    return out + ",\"meta_data\":{}}";
  }
  std::string MessageList() const {
    std::string out = "[";
    for (size_t i = 0; i < messages_.size(); ++i) {
      const Message& m = messages_[i];
      if (i) out += ',';
      out += "{\"id\":\"" + std::to_string(7450000000000000000ull + i) + "\",\"conversation_id\":" +
             json::Quote(conversation_id_) + ",\"bot_id\":\"7431658279305646119\",\"chat_id\":" + json::Quote(chat_id_) +
             ",\"meta_data\":{},\"role\":\"assistant\",\"content\":" + json::Quote(m.content) +
             ",\"content_type\":" + json::Quote(m.content_type) + ",\"created_at\":1718000003,\"updated_at\":1718000004" +
             ",\"type\":" + json::Quote(m.type) + "}";
    }
    return out + "]";
  }

  Reply answer(const SeenRequest& r) override {
    if (r.method == "POST" && r.path == "/v3/chat") {
      if (!create_raw_.empty()) return {create_status_, create_raw_};
      return {200, Envelope(0, "", Chat("created"))};
    }
    if (r.method == "GET" && r.path == "/v3/chat/retrieve") {
      if (!retrieve_raw_.empty()) return {200, retrieve_raw_};
      std::string status = statuses_.empty() ? "completed" : statuses_[std::min(polls_, statuses_.size() - 1)];
      ++polls_;
      return {200, Envelope(0, "", Chat(status))};
    }
    if (r.method == "GET" && r.path == "/v3/chat/message/list") {
      if (!list_raw_.empty()) return {200, list_raw_};
      return {200, Envelope(0, "", MessageList())};
    }
    return {404, R"({"code":4000,"msg":"The requested API endpoint does not exist"})"};
  }

  std::string chat_id_ = "7440000000000000001";
  std::string conversation_id_ = "7440000000000000002";
  std::string create_raw_;
  int create_status_ = 200;
  std::vector<std::string> statuses_{"in_progress", "completed"};
  size_t polls_ = 0;
  int error_code_ = 0;
  std::string error_msg_;
  std::string retrieve_raw_;
  std::vector<Message> messages_ = Finished({R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})"});
  std::string list_raw_;
};

// Workflow run in blocking mode: POST /v1/workflows/run.
class FakeDify : public FakeServer {
 public:
  FakeDify() { start(); }
  ~FakeDify() override { stop(); }

  // The workflow-run address, as config.yml's difyurl holds it.
  std::string url() const { return base_url() + "/v1/workflows/run"; }

  // A succeeded run whose outputs.text is this JSON value, written as it is.
  void text_json(std::string raw) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = 200;
    body_ = Run("succeeded", "{\"text\":" + raw + "}", "null");
  }
  // A succeeded run whose outputs.text is this string.
  void text_string(std::string_view s) { text_json(json::Quote(s)); }
  // A failed run: HTTP 200, empty outputs, the error text.
  void failed_run(std::string_view error) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = 200;
    body_ = Run("failed", "{}", json::Quote(error));
  }
  // An error reply of the API, e.g. error(400, "invalid_param", "...").
  void error(int http_status, std::string_view code, std::string_view message) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = http_status;
    body_ = "{\"code\":" + json::Quote(code) + ",\"message\":" + json::Quote(message) +
            ",\"status\":" + std::to_string(http_status) + "}";
  }
  // Any reply, as it is.
  void reply(int http_status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = http_status;
    body_ = std::move(body);
  }

 private:
  static std::string Run(std::string_view status, std::string_view outputs, std::string_view error) {
    return "{\"workflow_run_id\":\"1c2d3e4f-0000-4000-8000-000000000001\",\"task_id\":\"5a6b7c8d-0000-4000-8000-"
           "000000000002\",\"data\":{\"id\":\"1c2d3e4f-0000-4000-8000-000000000001\",\"workflow_id\":\"9e8d7c6b-"
           "0000-4000-8000-000000000003\",\"status\":" +
           json::Quote(status) + ",\"outputs\":" + std::string(outputs) + ",\"error\":" + std::string(error) +
           ",\"elapsed_time\":1.23,\"total_tokens\":150,\"total_steps\":3,\"created_at\":1705407629,"
           "\"finished_at\":1705407630}}";
  }

  Reply answer(const SeenRequest& r) override {
    if (r.method == "POST" && r.path == "/v1/workflows/run") return {status_, body_};
    return {404, R"({"code":"not_found","message":"The requested URL was not found on the server.","status":404})"};
  }

  int status_ = 200;
  std::string body_ = Run("succeeded", R"({"text":{"suggest":true,"suggestDesc":"匹配","suggestMatch":85}})", "null");
};

// An OpenAI-compatible chat service: POST /v1/chat/completions, as OpenAI, DeepSeek,
// Ollama and LM Studio answer it. A completion carries the content the test chose in
// choices[0].message.content, with the members real servers add around it (id, model,
// finish_reason, usage with its details, system_fingerprint); an error is
// {"error":{"message","type","param","code"}} with its HTTP status.
class FakeOpenAI : public FakeServer {
 public:
  FakeOpenAI() { start(); }
  ~FakeOpenAI() override { stop(); }

  // The base address, as config.yml's openaiurl holds it.
  std::string url() const { return base_url() + "/v1"; }

  // A completion whose content is `content`, with these token counts.
  static Reply Completion(std::string_view content, int prompt_tokens = 120, int completion_tokens = 30) {
    return {200, "{\"id\":\"chatcmpl-9xYz\",\"object\":\"chat.completion\",\"created\":1718000000,\"model\":"
                 "\"qwen2.5:7b\",\"system_fingerprint\":\"fp_ollama\",\"choices\":[{\"index\":0,\"message\":{"
                 "\"role\":\"assistant\",\"content\":" +
                     json::Quote(content) +
                     ",\"refusal\":null},\"logprobs\":null,\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":" +
                     std::to_string(prompt_tokens) + ",\"completion_tokens\":" + std::to_string(completion_tokens) +
                     ",\"total_tokens\":" + std::to_string(prompt_tokens + completion_tokens) +
                     ",\"prompt_tokens_details\":{\"cached_tokens\":0}}}"};
  }
  // An error reply of the API.
  static Reply Error(int status, std::string_view message, std::string_view type = "invalid_request_error") {
    return {status, "{\"error\":{\"message\":" + json::Quote(message) + ",\"type\":" + json::Quote(type) +
                        ",\"param\":null,\"code\":null}}"};
  }
  // A rate limit, with its Retry-After when given.
  static Reply RateLimited(std::string_view retry_after = "") {
    Reply r = Error(429, "Rate limit reached for requests", "requests");
    if (!retry_after.empty()) r.headers.emplace_back("Retry-After", std::string(retry_after));
    return r;
  }

  // Every request from now on is answered with a completion holding `content` ...
  void content(std::string_view content) { always(Completion(content)); }
  void always(Reply r) {
    std::lock_guard<std::mutex> lock(mu_);
    always_ = std::move(r);
    queued_.clear();
    by_question_ = nullptr;
  }
  // ... except that the next requests take these replies first, one each.
  void then(Reply r) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(r));
  }
  // Every request from now on is answered by `f` from its user message (for requests that
  // arrive in no fixed order).
  void by_question(std::function<Reply(const std::string& user_message)> f) {
    std::lock_guard<std::mutex> lock(mu_);
    by_question_ = std::move(f);
    queued_.clear();
  }

 private:
  Reply answer(const SeenRequest& r) override {
    if (r.method != "POST" || r.path != "/v1/chat/completions")
      return Error(404, "Invalid URL (" + r.method + " " + r.path + ")");
    if (by_question_) {
      const json::Value body = r.json();
      const json::Value* messages = body.Find("messages");
      const json::Value* user =
          messages && messages->is_array() && messages->as_array().size() == 2 ? messages->as_array()[1].Find("content")
                                                                                 : nullptr;
      return by_question_(user && user->is_string() ? user->as_string() : "");
    }
    if (queued_.empty()) return always_;
    Reply next = std::move(queued_.front());
    queued_.erase(queued_.begin());
    return next;
  }

  Reply always_ = Completion(R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})");
  std::vector<Reply> queued_;
  std::function<Reply(const std::string&)> by_question_;
};

}  // namespace testing_support
