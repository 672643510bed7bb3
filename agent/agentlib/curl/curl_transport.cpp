// HttpTransport over libcurl: the reply's status line and Content-Range from the header callback,
// the body streamed to the caller.
#include "agentlib/curl/curl_transport.h"

#include <curl/curl.h>

#include "base/strings.h"
#include "winsys/limits.h"

namespace olvenk::agentlib {
namespace {

// Performs one HTTP request per Do over a fresh libcurl easy handle and passes the result on
// through two callbacks. onHeader gathers the status line and Content-Range of the latest
// response, and onBody gives them to onReply once, before the first body bytes reach onData. A
// callback's failure is kept in the Transfer and stops curl through a short return count; Do then
// reports that failure ahead of curl's own error. The Transfer lives on Do's stack and points at
// the caller's callbacks, so it is valid only for that call.
struct Transfer {
  const std::function<Status(const winsys::HttpReply&)>* onReply;
  const std::function<Status(std::string_view)>* onData;
  winsys::HttpReply reply;
  bool replied = false;
  Status failure;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue) starts over.
    auto sp = line.find(' ');
    t->reply = {};
    // "HTTP/1.1 206 Partial Content" becomes "206 Partial Content", from which atoi takes 206. A
    // line without a space gives "" and status 0.
    t->reply.statusLine = sp == std::string_view::npos ? "" : std::string(TrimSpace(line.substr(sp + 1)));
    t->reply.status = std::atoi(t->reply.statusLine.c_str());
  } else if (HasPrefixFold(line, "content-range:")) {
    // 14 is the length of "content-range:".
    t->reply.contentRange = std::string(TrimSpace(line.substr(14)));
  }
  return size * n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->replied) {
    t->replied = true;
    // Held back until body bytes arrive: curl does not deliver the body of a redirect it follows,
    // so the reply is by then that of the final response.
    if (auto st = (*t->onReply)(t->reply); !st) {
      t->failure = st;
      return 0;
    }
  }
  if (auto st = (*t->onData)(std::string_view(data, size * n)); !st) {
    t->failure = st;
    return 0;
  }
  return size * n;
}

class CurlTransport final : public winsys::HttpTransport {
 public:
  // libcurl wants its global set-up done before the first easy handle is made.
  CurlTransport() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Result<winsys::HttpReply> Do(const winsys::HttpRequest& req,
                               const std::function<Status(const winsys::HttpReply&)>& onReply,
                               const std::function<Status(std::string_view)>& onData) override {
    CURL* c = curl_easy_init();
    if (!c) return Fail("curl: cannot start a transfer");
    Transfer t{&onReply, &onData};
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      // CUSTOMREQUEST changes only the method's name; this option makes curl send a body, even an
      // empty one for a POST. curl does not copy the data, so req must outlive the transfer, and
      // the explicit size allows zero bytes in it.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Keeps curl from using signals for its time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(winsys::limits::kHttpConnect.count()));
    // A body that stalls for the receive time-out counts as broken off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(winsys::limits::kHttpReceive.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // Comes before the check of rc, since curl knows a callback's refusal only as a write error.
    if (!t.failure) return std::unexpected(t.failure.error());
    if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
    // A reply without a body still reaches onReply.
    if (!t.replied) {
      if (auto st = onReply(t.reply); !st) return std::unexpected(st.error());
    }
    return t.reply;
  }
};

}  // namespace

std::unique_ptr<winsys::HttpTransport> NewCurlTransport() { return std::make_unique<CurlTransport>(); }

}  // namespace olvenk::agentlib
