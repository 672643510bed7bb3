// Transfer on libcurl's multi interface: the caller's thread drives the exchange, and a stop
// request wakes a waiting transfer at once.
#include "updates/feed/detail/transfer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include <curl/curl.h>

#include "base/strings.h"
#include "updates/feed/curl_network.h"
#include "updates/feed/errors.h"
#include "updates/feed/limits.h"
#include "updates/feed/messages.h"

namespace olvenk::feed::detail {
namespace {

using Clock = Context::Clock;

// Runs one HTTP exchange on a curl easy handle inside its own multi handle. Start configures the
// handles and calls Pump until OnHeader has seen the end of the final head; Read hands out the
// bytes OnBody has buffered and calls Pump when they run out. Curl invokes both callbacks from
// within Pump, on the calling thread, so the Impl fields they share need no lock. The stop
// callback may run on another thread, and it just wakes the poll.
const char* reasonPhrase(long code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

// Owns the curl handles and the header list. Curl keeps raw pointers to this object, its errbuf
// and headers, so it must stay at one address while the handles live; Transfer takes over the
// unique_ptr, not the object.
struct Transfer::Impl {
  Request req;
  std::stop_token stop;
  Clock::time_point deadline;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  bool deadlineBinds = false;  // curl's time-out is the context's deadline, not the request's

  std::string body;  // received and not yet read
  // Index of the first unread byte of body.
  std::size_t off = 0;
  bool headDone = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  long code = 0;
  std::string statusText;
  std::vector<std::pair<std::string, std::string>> fields;  // of the latest head
  bool location = false;

  // Last member: gone before the handles it wakes.
  std::optional<std::stop_callback<std::function<void()>>> onStop;

  ~Impl() {
    // Destroying the callback waits for one running on another thread, so no wake-up reaches a
    // freed multi handle. The header list is freed last, as curl uses it without a copy.
    onStop.reset();
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  Error Fail(std::string_view cause, const ErrorTag* tag = nullptr) const {
    return Error(fmt::format(msg::kTransport, req.method, req.url, cause), 0, tag);
  }
  Error Canceled() const { return Fail(msg::kCanceled, &kCanceled); }
  Error Expired() const { return Fail(msg::kDeadline, &kDeadlineExceeded); }

  // The failure of a finished exchange.
  Error Failure() const {
    // Curl's timer can fire slightly before the clock reaches the deadline, so deadlineBinds is
    // consulted as well. A request time-out that was the shorter limit falls through to curl's own
    // text.
    if (result == CURLE_OPERATION_TIMEDOUT && (deadlineBinds || Clock::now() >= deadline)) return Expired();
    if (stop.stop_requested()) return Canceled();
    return Fail(errbuf[0] != 0 ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(result)));
  }

  // Drives the exchange until done() holds or it has finished.
  template <class Done>
  Status Pump(Done done) {
    while (!done() && !finished) {
      if (stop.stop_requested()) return std::unexpected(Canceled());
      auto now = Clock::now();
      if (now >= deadline) return std::unexpected(Expired());
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
        return std::unexpected(Fail(curl_multi_strerror(mc)));
      }
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          finished = true;
          result = m->data.result;
        }
      }
      // Checked again before waiting, because the perform call may have delivered what the caller
      // wants and the poll would only delay it.
      if (done() || finished) break;
      auto wait = kPollInterval;
      if (deadline != Clock::time_point::max()) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on zero.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), nullptr);
    }
    return {};
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    static_cast<Impl*>(user)->body.append(data, size * n);
    // A different count would make curl abort the exchange.
    return size * n;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new head, also after a redirect or a 1xx answer, so the code and
    // fields of the previous one are replaced.
    if (line.starts_with("HTTP/")) {
      auto sp = line.find(' ');
      auto rest = sp == std::string_view::npos ? std::string_view() : TrimSpace(line.substr(sp + 1));
      t->code = 0;
      for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        t->code = t->code * 10 + (rest[i] - '0');
      }
      t->statusText = std::string(rest);
      // HTTP/2 status lines carry no phrase: "HTTP/2 404" gives "404", completed here to "404 Not
      // Found". A line with its own phrase keeps it.
      if (rest.find(' ') == std::string_view::npos && *reasonPhrase(t->code) != 0) {
        t->statusText += std::string(" ") + reasonPhrase(t->code);
      }
      t->fields.clear();
      t->location = false;
    } else if (line.empty()) {
      // 1xx heads and redirects that curl follows are followed by another head.
      bool redirect = t->code / 100 == 3 && t->code != 304 && t->location;
      // A 302 with Location waits for the next head; a 304, or a 302 without Location, is final.
      if (t->code >= 200 && !redirect) t->headDone = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto name = TrimSpace(line.substr(0, colon));
      t->fields.emplace_back(std::string(name), std::string(TrimSpace(line.substr(colon + 1))));
      if (EqualFold(name, "location")) t->location = true;
    }
    return size * n;
  }
};

Transfer::Transfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transfer::~Transfer() = default;

Result<std::unique_ptr<Transfer>> Transfer::Start(const Context& ctx, Request req) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto t = std::make_unique<Impl>();
  // Stored before the first check because the error texts use the request; ApplyNetwork also needs
  // a network that outlives the transfer.
  t->req = std::move(req);
  t->stop = ctx.stop;
  t->deadline = ctx.deadline;
  if (ctx.Canceled()) return std::unexpected(t->Canceled());
  if (ctx.Expired()) return std::unexpected(t->Expired());

  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  // Impl's destructor releases whichever handle was created.
  if (t->easy == nullptr || t->multi == nullptr) return std::unexpected(t->Fail(msg::kNoClient));
  for (const auto& h : t->req.headers) t->headers = curl_slist_append(t->headers, h.c_str());

  CURL* c = t->easy;
  curl_easy_setopt(c, CURLOPT_URL, t->req.url.c_str());
  if (t->req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  }
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, msg::kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers);
  // Keeps curl from using signals, which act on the whole process and would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
  ApplyNetwork(c, t->req.network);
  long long limit = t->req.timeout.count();
  if (t->deadline != Clock::time_point::max()) {
    // At least 1, since curl takes 0 as no time-out.
    long long left =
        std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(t->deadline - Clock::now()).count(), 1);
    // The shorter limit wins: with a 30000 ms time-out and 12000 ms left, curl gets 12000 and the
    // flag is true; with 45000 ms left it gets 30000 and the flag is false. A request without a
    // time-out takes the deadline.
    t->deadlineBinds = limit <= 0 || left <= limit;
    limit = t->deadlineBinds ? left : limit;
  }
  if (limit > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));

  if (curl_multi_add_handle(t->multi, c) != CURLM_OK) return std::unexpected(t->Fail(msg::kNoClient));
  // curl_multi_wakeup may be called from another thread. If a stop is already requested, the
  // callback runs right here and Pump's first check ends the exchange.
  t->onStop.emplace(ctx.stop, [m = t->multi] { curl_multi_wakeup(m); });

  Impl* raw = t.get();
  if (auto st = t->Pump([raw] { return raw->headDone; }); !st) return std::unexpected(st.error());
  // The exchange can end in the same Pump that completes the head, so a break that early fails
  // here rather than in Read.
  if (t->finished && t->result != CURLE_OK) return std::unexpected(t->Failure());
  long code = 0;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) t->code = code;
  return std::unique_ptr<Transfer>(new Transfer(std::move(t)));
}

long Transfer::HTTPStatus() const { return impl_->code; }

const std::string& Transfer::StatusText() const { return impl_->statusText; }

std::string Transfer::Header(std::string_view name) const {
  for (const auto& [k, v] : impl_->fields) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::string Transfer::EffectiveUrl() const {
  char* u = nullptr;
  if (curl_easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u != nullptr) return u;
  return impl_->req.url;
}

Result<std::size_t> Transfer::Read(std::span<char> buf) {
  Impl& t = *impl_;
  // Buffered bytes are handed out before an error is reported. With 10000 bytes held and a
  // 4096-byte buf, calls return 4096, 4096 and 1808, and the next one drives curl again.
  while (t.off >= t.body.size()) {
    t.body.clear();
    t.off = 0;
    if (t.finished) {
      if (t.result != CURLE_OK) return std::unexpected(t.Failure());
      return 0;
    }
    if (auto st = t.Pump([&t] { return !t.body.empty(); }); !st) return std::unexpected(st.error());
  }
  // An empty buf gives 0 here, the same value as the end of the body.
  std::size_t n = std::min(buf.size(), t.body.size() - t.off);
  std::memcpy(buf.data(), t.body.data() + t.off, n);
  t.off += n;
  return n;
}

}  // namespace olvenk::feed::detail
