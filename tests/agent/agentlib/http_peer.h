// A small HTTP/1.1 server on loopback for the client tests: each request goes to a handler whose
// reply may be cut off after a number of body bytes (the connection is then closed).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace olvenk::testing {

// Serves canned HTTP replies to a client under test from one background thread. The thread accepts
// a connection, parses one request from it, records a copy, asks the handler for a reply and
// closes the connection before it accepts the next. The handler therefore runs on the server
// thread, while the test reads the recorded requests from its own thread through a mutex. A reply
// can stall or stop partway through its body, which lets a test imitate a slow or broken download.
struct PeerRequest {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // names lower-cased
  // Expects the name in lower case, as handle() stores it; a missing header and an empty one both
  // give "".
  std::string header(const std::string& n) const {
    auto it = headers.find(n);
    return it == headers.end() ? "" : it->second;
  }
};

struct PeerReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;
  std::string body;
  // Content-Length still announces the whole body, so the client can tell that bytes are missing.
  std::size_t cutAfter = std::string::npos;  // close after this many body bytes
  std::size_t pauseAt = std::string::npos;   // wait pauseMs after this many body bytes
  int pauseMs = 0;
};

class HttpPeer {
 public:
  explicit HttpPeer(std::function<PeerReply(const PeerRequest&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing the address leaves port 0, so the system picks a free port; getsockname below reads
    // back which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    // Started last, when the socket is listening and every member exists.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpPeer() {
    // Set before the shutdown, which wakes a blocked accept(), so that serve() ends and the join
    // can return. A reply in progress is finished first, its pause included.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<PeerRequest> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }
  void handle(int c) {
    std::string in;
    char buf[65536];
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    PeerRequest r;
    std::string head = in.substr(0, end);
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    r.method = first.substr(0, first.find(' '));
    r.path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    // A request without headers has no line break left in head, so the loop below is skipped.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        r.headers[name] = value;
      }
      pos = e + 2;
    }
    std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // The reads above may already have taken in part of the body; only the rest is still to be
    // received.
    r.body = in.substr(end + 4);
    while (r.body.size() < length) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the handler runs, and the lock is released by then, so a handler may
      // itself call requests().
      std::lock_guard lk(mu_);
      requests_.push_back(r);
    }
    PeerReply rep = handler_(r);
    std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " " + rep.reason + "\r\n";
    for (const auto& h : rep.headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(rep.body.size()) + "\r\nConnection: close\r\n\r\n";
    // With a 10-byte body, cutAfter 6 and pauseAt 4, the headers and 4 bytes go out, then 2 more
    // after the pause, under Content-Length 10. With both defaults the whole reply goes out at
    // once.
    std::size_t n = std::min(rep.cutAfter, rep.body.size());
    std::size_t pause = std::min(rep.pauseAt, n);
    out.append(rep.body, 0, pause);
    if (!sendAll(c, out)) return;
    if (pause < n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rep.pauseMs));
      (void)sendAll(c, rep.body.substr(pause, n - pause));
    }
  }

  static bool sendAll(int c, const std::string& out) {
    for (std::size_t off = 0; off < out.size();) {
      // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into an error return instead of a SIGPIPE that would end the test process.
      auto w = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<std::size_t>(w);
    }
    return true;
  }

  std::function<PeerReply(const PeerRequest&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<PeerRequest> requests_;
};

}  // namespace olvenk::testing
