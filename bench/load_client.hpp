#pragma once
// A small HTTP/1.1 load client: a number of keep-alive connections on one thread, each
// sending its next request as soon as the previous reply is in (a closed loop), with the
// latency of every request recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct LoadOptions {
  uint16_t port = 0;  // on 127.0.0.1
  int connections = 1;
  // The whole request, head and body, for the n-th request of the run (n from 0).
  std::function<std::string(uint64_t n)> request;
  uint64_t requests = 0;  // stop after this many; 0: run for `duration`
  std::chrono::milliseconds duration{0};
  // A reply counts when its status is 200 and its body holds this text.
  std::string expect = "\"code\":200";
};

struct LoadResult {
  uint64_t completed = 0;  // replies that met `expect`
  uint64_t failed = 0;     // anything else, connection failures included
  std::string first_failure;
  double seconds = 0;      // from the first request sent to the last reply read
  std::vector<double> latency_ms;  // one per completed request
  std::vector<uint64_t> request;   // the request number (n) of each latency
  double PerSecond() const { return seconds > 0 ? static_cast<double>(completed) / seconds : 0; }
};

// Runs the load on the calling thread; returns when every connection has finished.
LoadResult RunLoad(const LoadOptions& options);

// Whether a TCP connection to 127.0.0.1:port is accepted.
bool TryConnect(uint16_t port);

// Request texts for RunLoad.
std::string GetRequest(const std::string& target);
std::string PostJsonRequest(const std::string& target, const std::string& body);

}  // namespace bench
