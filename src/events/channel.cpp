/*
 * Encodes texts as Server-Sent Events and sends them to the registered streams. HandleSSE opens a
 * stream and registers it before hooking its end. A stream leaves through that hook or when
 * Broadcast finds it ended, whichever comes first; the later erase finds nothing.
 */
#include "events/channel.hpp"

#include "internal/middleware/logger.hpp"

namespace events {

ClientManager ClientManagerObj;

std::string EncodeEvent(std::string_view text) {
  std::string out = "event:message\ndata:";
  out.reserve(out.size() + text.size() + 8);
  for (char ch : text) {
    if (ch == '\n') {
      // "a\nb" goes out as the lines "data:a" and "data:b", which the client joins again with a
      // line feed.
      out += "\ndata:";
    } else if (ch == '\r') {
      out += "\\r";
    } else {
      out += ch;
    }
  }
  out += "\n\n";
  return out;
}

void ClientManager::AddConnection(const std::shared_ptr<web::Stream>& conn) {
  std::lock_guard lock(mu);
  connections.insert(conn);
  // Written under the lock, so "hello" precedes any broadcast on this stream.
  conn->Write(EncodeEvent("hello"));
}

void ClientManager::RemoveConnection(const std::shared_ptr<web::Stream>& conn) {
  std::lock_guard lock(mu);
  connections.erase(conn);
}

void ClientManager::Broadcast(std::string_view text) {
  std::lock_guard lock(mu);
  if (connections.empty()) return;
  std::erase_if(connections, [](const auto& conn) { return conn->Ended(); });
  // One entry per stream served, written in one piece.
  middleware::Log.Emit(logging::Level::info, logging::Sprint("管道内接收到消息：", text), {}, connections.size());
  std::string event = EncodeEvent(text);
  for (const auto& conn : connections) conn->Write(event);
}

size_t ClientManager::ConnectionCount() {
  std::lock_guard lock(mu);
  return connections.size();
}

void HandleSSE(web::Context& c) {
  c.response.SetHeader("Content-Type", "text/event-stream");
  c.response.SetHeader("Cache-Control", "no-cache");
  c.response.SetHeader("Connection", "keep-alive");
  auto stream = c.StartStream();
  if (!stream) return;
  ClientManagerObj.AddConnection(stream);
  // A strong pointer held by the stream's own callback would keep the stream alive.
  std::weak_ptr<web::Stream> weak = stream;
  stream->OnEnd([weak] {
    if (auto s = weak.lock()) ClientManagerObj.RemoveConnection(s);
  });
}

}  // namespace events
