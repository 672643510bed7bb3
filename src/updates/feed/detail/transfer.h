// Transfer: one HTTP exchange on libcurl whose body is pulled through the Reader interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "updates/feed/context.h"
#include "updates/feed/network.h"

namespace olvenk::feed::detail {

struct Request {
  std::string method = "GET";            // GET or HEAD
  std::string url;                       // http or https only; redirects are followed
  std::vector<std::string> headers;      // "Name: value" lines
  std::chrono::milliseconds timeout{0};  // whole exchange; 0: none (the context still bounds it)
  Network network;                       // proxy and extra CAs
};

// A started exchange. The body is received only as fast as Read is called (a few receive
// buffers at most are held). Destroying the transfer closes the connection.
class Transfer final : public Reader {
 public:
  // Sends the request and waits for the head of the final answer. Fails on transport errors
  // ("GET <url>: <reason>"), on cancellation ("... canceled") and when the context's
  // deadline or the request's time-out passes ("... deadline exceeded" / curl's reason).
  static Result<std::unique_ptr<Transfer>> Start(const Context& ctx, Request req);
  ~Transfer() override;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The status code and its line without the protocol ("404 Not Found").
  long HTTPStatus() const;
  const std::string& StatusText() const;
  // The first header of that name in the final answer (any letter case), trimmed; empty when absent.
  std::string Header(std::string_view name) const;
  // The address after redirects.
  std::string EffectiveUrl() const;

  // The next piece of the body; 0 at its end. Fails like Start when the exchange breaks.
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  struct Impl;
  explicit Transfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvenk::feed::detail
