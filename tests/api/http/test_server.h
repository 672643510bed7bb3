// Helpers for the HTTP frame's tests: a server on a loopback port, curl as the client, and a
// raw socket for exact bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/http/server.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace olvenk::http::testing {

// A server on 127.0.0.1 with an ephemeral port, served from its own thread.
class TestServer {
 public:
  explicit TestServer(Handler h, ServerOptions opts = {}, std::optional<TLSConfig> tls = std::nullopt) {
    srv_ = std::make_unique<Server>(std::move(h), std::move(opts));
    auto l = Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value()) << (l ? "" : l.error().Message());
    port_ = l->Port();
    thread_ = std::thread([this, l = std::move(*l), tls]() mutable {
      result_ = tls ? srv_->ServeTLS(std::move(l), *tls) : srv_->Serve(std::move(l));
    });
  }
  ~TestServer() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    srv_->Shutdown();
    thread_.join();
  }
  Server& server() { return *srv_; }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path, bool tls = false) const {
    return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  const Status& result() const { return result_; }

 private:
  std::unique_ptr<Server> srv_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  Status result_;
};

struct Reply {
  int status = 0;
  std::string headers;  // the last header block as received
  std::string body;
  int exitCode = 0;
  std::string err;

  // The value of a header of the last block (name compared ignoring case), or "".
  std::string header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string k = line.substr(0, colon);
      if (k.size() != name.size() || !std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        continue;
      }
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    return "";
  }
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs curl with args (the URL among them); -sS, headers and body captured.
inline Reply Curl(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  olvenk::testing::TempDir tmp;
  std::vector<std::string> argv = {"curl", "-sS", "-D", tmp / "h", "-o", tmp / "b", "-w", "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions po;
  po.timeout = timeout;
  auto r = platform::RunProcess(argv, po);
  Reply out;
  if (!r) {
    out.exitCode = -1;
    out.err = r.error().Message();
    return out;
  }
  out.exitCode = r->exitCode;
  out.err = r->err;
  out.status = std::atoi(r->out.c_str());
  std::string h = slurp(tmp / "h");
  // Keep the last block (after a "100 Continue" or a redirect).
  for (std::size_t i = 0; i < h.size();) {
    auto e = h.find("\r\n\r\n", i);
    out.headers = h.substr(i, e == std::string::npos ? std::string::npos : e - i);
    if (e == std::string::npos) break;
    i = e + 4;
  }
  out.body = slurp(tmp / "b");
  return out;
}

// A plain TCP client for exact bytes on the wire.
class RawConn {
 public:
  explicit RawConn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(std::string_view s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Reads until the peer closes or timeout passes; closed() tells which.
  std::string ReadUntilClose(std::chrono::milliseconds timeout) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until text appears in what was received (or timeout).
  std::string ReadUntil(std::string_view text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (have_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      have_.append(buf, static_cast<std::size_t>(n));
    }
    return have_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string have_;
};

}  // namespace olvenk::http::testing
