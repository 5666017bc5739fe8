#pragma once
// The live event channel: clients hold GET /api/task/getChanel open and receive short
// progress texts as Server-Sent Events, broadcast from any thread.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "web/context.hpp"

namespace events {

// The bytes of one event named "message" carrying `text`: line feeds start new data
// lines, carriage returns are sent as the two characters \r.
std::string EncodeEvent(std::string_view text);

class ClientManager {
 public:
  // Registers the stream and greets it with "hello".
  void AddConnection(const std::shared_ptr<web::Stream>& conn);
  void RemoveConnection(const std::shared_ptr<web::Stream>& conn);
  // Sends `text` to every open stream; streams found ended are dropped on the way.
  void Broadcast(std::string_view text);
  size_t ConnectionCount();

 private:
  // Guards connections and every write to a registered stream, so that the events of
  // two broadcasts never interleave and every stream sees them in one order. Writes only
  // queue bytes, so holding it never waits on a client.
  std::mutex mu;
  std::set<std::shared_ptr<web::Stream>> connections;
};

// The one registry of the process.
extern ClientManager ClientManagerObj;

// GET /api/task/getChanel
void HandleSSE(web::Context& c);

}  // namespace events
