// Client: requests, the API error, Retry, Download and FileSHA256.
#include "agentlib/client.h"

#include <boost/json.hpp>

#include <fstream>

#include "agentlib/limits.h"
#include "agentlib/messages.h"
#include "base/strings.h"
#include "winsys/sha256.h"

namespace olvenk::agentlib {
namespace {

namespace fs = std::filesystem;

// Sends JSON requests and file downloads through the injected transport; request() builds both and
// adds the bearer token. A status outside 200-299 in Do becomes an error tagged with this object,
// so APIStatus can tell the server's answer from a transport fault, and Retry decides by that
// whether to go on. Download loops over downloadOnce, which keeps partial bytes in the destination
// file; that file's length is the resume state between attempts. FileSHA256 checks the content
// only after an attempt has reported itself complete.
const ErrorTag kAPIErrorTag{"api error"};

// The "error" text of a JSON error body, or "".
std::string errorText(std::string_view body) {
  // With an error_code, parse reports malformed JSON instead of throwing. An HTML error page thus
  // yields "", and Do falls back to the status line.
  boost::json::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return "";
  auto* e = v.get_object().if_contains("error");
  if (!e || !e->is_string()) return "";
  return std::string(e->get_string());
}

// "bytes 300-999/1000" starts at 300.
std::optional<std::int64_t> rangeStart(std::string_view contentRange) {
  auto r = TrimSpace(contentRange);
  if (!HasPrefixFold(r, "bytes ")) return std::nullopt;
  r.remove_prefix(6);
  auto dash = r.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::int64_t v = 0;
  for (char c : r.substr(0, dash)) {
    // The bound is tested before the multiplication, so v * 10 + 9 still fits in 64 bits.
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Error APIError(int status, std::string message) { return Error(std::move(message), status, &kAPIErrorTag); }

std::optional<int> APIStatus(const Error& e) {
  // The status travels in the slot for a system error code, so the tag is checked first: an
  // untagged error may hold an ordinary system code there.
  if (!e.Is(kAPIErrorTag)) return std::nullopt;
  return e.SysErrno();
}

// Paths bring their own leading "/", so a slash left on the base address would be doubled in the
// URL.
Client::Client(winsys::System& sys, winsys::HttpTransport& http, std::string_view server, std::string token)
    : sys_(sys), http_(http), server_(TrimSpace(server)), token_(std::move(token)) {
  while (server_.ends_with('/')) server_.pop_back();
}

winsys::HttpRequest Client::request(std::string_view method, std::string_view path) const {
  winsys::HttpRequest r;
  r.method = std::string(method);
  r.url = server_ + std::string(path);
  if (!token_.empty()) r.headers.push_back("Authorization: Bearer " + token_);
  return r;
}

Result<std::string> Client::Do(std::string_view method, std::string_view path, const std::string* body) {
  auto r = request(method, path);
  if (body) {
    r.headers.push_back("Content-Type: application/json");
    r.body = *body;
  }
  std::string reply;
  // The reply callback accepts any status, because the body of a refusal must be read too:
  // errorText looks in it for the message.
  auto res = http_.Do(
      r, [](const winsys::HttpReply&) -> Status { return {}; },
      [&](std::string_view data) -> Status {
        // Tested before appending, so reply stays within the limit. The error ends the transfer
        // and comes back through res.
        if (reply.size() + data.size() > limits::kReplyMax) return Failf(msg::kBadReply, "the reply is too large");
        reply.append(data);
        return {};
      });
  if (!res) return std::unexpected(res.error());
  if (res->status >= 200 && res->status <= 299) return reply;
  std::string text = errorText(reply);
  return std::unexpected(APIError(res->status, text.empty() ? res->statusLine : text));
}

Status Client::downloadOnce(std::string_view path, const fs::path& dest, std::int64_t size, const Progress& progress,
                            bool& complete, bool& refused) {
  complete = false;
  refused = false;
  std::error_code ec;
  std::int64_t have = 0;
  // If the size cannot be read, file_size returns its all-ones value, which the cast turns into
  // -1. No Range header is sent then, and a 200 sets the count back to 0.
  if (fs::exists(dest, ec)) have = static_cast<std::int64_t>(fs::file_size(dest, ec));
  auto r = request("GET", path);
  if (have > 0) r.headers.push_back(fmt::format("Range: bytes={}-", have));

  std::ofstream out;
  std::string block;
  block.reserve(limits::kDownloadBlock);
  auto lastProgress = sys_.Now();
  const std::string destText = winsys::UTF8FromPath(dest);
  auto flush = [&]() -> Status {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    block.clear();
    if (!out) return Failf(msg::kDownloadWrite, destText, "the disk refused the data");
    return {};
  };
  bool gone = false;     // the partial file was deleted for a fresh start
  bool started = false;  // the reply's status was accepted and its body began
  bool writeFailed = false;

  auto res = http_.Do(
      r,
      [&](const winsys::HttpReply& reply) -> Status {
        if (reply.status == 200) {
          // A 200 carries the whole file even when a range was asked for, so the held bytes must
          // not count towards size.
          have = 0;
          out.open(dest, std::ios::binary | std::ios::trunc);
        } else if (reply.status == 206) {
          auto start = rangeStart(reply.contentRange);
          if (!start || *start != have) {
            // Appending at another offset would corrupt the file: start over next time.
            fs::remove(dest, ec);
            gone = true;
            return Failf(msg::kDownloadWrongRange, path, reply.contentRange);
          }
          out.open(dest, std::ios::binary | std::ios::app);
        } else if (reply.status == 416) {
          // The held length is not a range the server can serve. Without the file, the next
          // attempt asks for everything.
          fs::remove(dest, ec);
          gone = true;
          return Failf(msg::kDownloadStatus, path, reply.statusLine);
        } else if (reply.status == 401) {
          // The token is gone (the deployment was completed, replaced or deleted): asking again
          // cannot help, and the caller must be able to tell.
          refused = true;
          return std::unexpected(APIError(401, fmt::format(msg::kDownloadStatus, path, reply.statusLine)));
        } else {
          return Failf(msg::kDownloadStatus, path, reply.statusLine);
        }
        if (!out) return Failf(msg::kDownloadWrite, destText, "cannot open the file");
        started = true;
        return {};
      },
      [&](std::string_view data) -> Status {
        while (!data.empty()) {
          // Data is cut at the block's end. With 1,048,000 bytes waiting in a 1 MiB block, a chunk
          // of 1,000 gives 576 to fill it, which is flushed, and 424 start the next block.
          std::size_t n = std::min(data.size(), limits::kDownloadBlock - block.size());
          block.append(data.substr(0, n));
          data.remove_prefix(n);
          // Counts bytes still waiting in block as well; the flush after the transfer brings the
          // file level with it.
          have += static_cast<std::int64_t>(n);
          if (block.size() == limits::kDownloadBlock) {
            if (auto st = flush(); !st) {
              writeFailed = true;
              return st;
            }
          }
        }
        if (progress && sys_.Now() - lastProgress >= limits::kProgressEvery) {
          lastProgress = sys_.Now();
          progress(have, size);
        }
        return {};
      });
  // What arrived is kept even when the transfer broke off: the next attempt resumes from it.
  if (out.is_open() && !gone) {
    auto st = flush();
    out.close();
    // A failed last write is returned only when the transfer itself succeeded; otherwise the
    // checks below choose the error.
    if (res && !st) return st;
  }
  // A body that broke off after the reply began is reported by how much of the file is there.
  if (!res && (!started || writeFailed || size <= 0 || have >= size)) return std::unexpected(res.error());
  // With size 1000 and 600 bytes held, a broken transfer is reported as 600 of 1000. Without a
  // positive size there is nothing to compare, and a clean end counts as complete.
  if (size > 0 && have < size) return Failf(msg::kDownloadIncomplete, have, size);
  complete = true;
  return {};
}

Status Client::Download(std::string_view path, const fs::path& dest, std::int64_t size, std::string_view sha256,
                        const Progress& progress) {
  Status last;
  for (int k = 0; k < limits::kDownloadAttempts; ++k) {
    // With 8 attempts the pauses are 1, 4, 9, 16, 25, 36 and 49 seconds, 140 in all.
    if (k > 0) sys_.Sleep(std::chrono::seconds(k * k));
    bool complete = false, refused = false;
    last = downloadOnce(path, dest, size, progress, complete, refused);
    if (refused) return last;
    if (!complete) continue;
    if (!sha256.empty()) {
      auto got = FileSHA256(dest);
      // A file that cannot be read back counts as a mismatch. It is removed because a later call
      // would otherwise resume onto the wrong bytes.
      if (!got || !EqualFold(*got, TrimSpace(sha256))) {
        std::error_code ec;
        fs::remove(dest, ec);
        return Failf(msg::kDownloadVerify, winsys::UTF8FromPath(dest.filename()));
      }
    }
    return {};
  }
  return last;
}

Status Retry(winsys::System& sys, int attempts, std::chrono::seconds first, const std::function<Status()>& op) {
  auto delay = first;
  // With attempts at 0 or below op does not run, and this default value, a success, is returned.
  Status last;
  for (int i = 0; i < attempts; ++i) {
    last = op();
    if (last) return {};
    // A transport fault has no status and a 5xx lies outside the range, so both are tried again,
    // as are a request time-out (408) and too many requests (429).
    if (auto st = APIStatus(last.error()); st && *st >= 400 && *st <= 499 && *st != 408 && *st != 429) return last;
    if (i + 1 == attempts) break;
    sys.Sleep(delay);
    // The test comes before the doubling, so a pause can pass the cap once: from 5 s with a cap of
    // 30 s it runs 5, 10, 20, 40, 40.
    if (delay < limits::kRetryCap) delay *= 2;
  }
  return last;
}

Result<std::string> FileSHA256(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Failf(msg::kUnreadable, winsys::UTF8FromPath(path), "cannot open the file");
  winsys::Sha256 h;
  std::string buf(limits::kDownloadBlock, '\0');
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, but its bytes must still be hashed,
    // hence gcount rather than the stream's state. An empty file gives the digest of no data.
    auto n = f.gcount();
    if (n > 0) h.Update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  // Reaching the end sets eof and fail, which is normal here; bad marks a real read fault.
  if (f.bad()) return Failf(msg::kUnreadable, winsys::UTF8FromPath(path), "the read failed");
  return h.HexDigest();
}

}  // namespace olvenk::agentlib
