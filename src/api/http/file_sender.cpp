// The file sender: content type, conditions and ranges; the connection streams the bytes.
#include "api/http/file_sender.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "api/http/detail/file_io.h"
#include "api/http/detail/writer_state.h"
#include "api/http/http_date.h"
#include "api/http/limits.h"
#include "api/http/messages.h"
#include "api/http/reply.h"
#include "base/strings.h"

namespace olvenk::http {

namespace {

// Answers a request for content from disk or memory by settling the status and headers here and
// leaving the bytes to the connection. Both entry points call decide with a size, a modification
// time and a callback that fetches the first bytes. It either completes the reply itself or
// returns the slice to send. The entry point then records that slice as a plan in the writer's
// state, along with whatever keeps the bytes available: the open file, or the memory's owner.
constexpr std::array<std::pair<const char*, const char*>, 36> kTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".avif", "image/avif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".wasm", "application/wasm"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".iso", "application/octet-stream"},
    {".wim", "application/octet-stream"},
    {".efi", "application/octet-stream"},
    {".kpxe", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".msi", "application/octet-stream"},
    {".cab", "application/vnd.ms-cab-compressed"},
    {".sdi", "application/octet-stream"},
    {".ipxe", "text/plain; charset=utf-8"},
    {".ini", "text/plain; charset=utf-8"},
}};

enum class RangeKind { kOne, kIgnore, kBad };
// The default kind is kBad, so a bare "return {}" in the parsers below means refusal, which decide
// turns into a 416. start and length count only with kOne.
struct ByteRange {
  RangeKind kind = RangeKind::kBad;
  std::uint64_t start = 0, length = 0;
};

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  // from_chars takes no sign or leading space for an unsigned type and reports overflow through
  // ec. The check on p refuses trailing characters, so "12x" fails instead of reading as 12.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "a-b", "a-" or "-n" against a file of size bytes; Bad when malformed or outside.
ByteRange oneRange(std::string_view want, std::uint64_t size) {
  want = TrimSpace(want);
  auto dash = want.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = TrimSpace(want.substr(0, dash)), b = TrimSpace(want.substr(dash + 1));
  if (a.empty()) {
    // Suffix form, the last n bytes. An n larger than the file is cut to its size: "-500" of 300
    // bytes gives start 0, length 300. "-0" and an empty file leave nothing to send and are
    // refused.
    auto n = number(b);
    if (!n || *n == 0 || size == 0) return {};
    std::uint64_t len = std::min(*n, size);
    return {RangeKind::kOne, size - len, len};
  }
  auto start = number(a);
  // Refusing start >= size also refuses every start on an empty file, so size - 1 below can't
  // wrap.
  if (!start || *start >= size) return {};
  std::uint64_t end = size - 1;
  if (!b.empty()) {
    auto e = number(b);
    if (!e || *e < *start) return {};
    // The end is inclusive and may lie past the file: "100-199" of 150 bytes ends at 149, which
    // makes a length of 50.
    end = std::min(*e, size - 1);
  }
  return {RangeKind::kOne, *start, end - *start + 1};
}

ByteRange parseRange(std::string_view header, std::uint64_t size) {
  // A unit other than bytes is not understood, so the header is ignored: the whole file.
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !EqualFold(TrimSpace(header.substr(0, eq)), "bytes")) return {RangeKind::kIgnore};
  auto wants = Split(header.substr(eq + 1), ",");
  if (wants.size() == 1) return oneRange(wants[0], size);
  for (const auto& s : wants) {
    if (oneRange(s, size).kind == RangeKind::kBad) return {};
  }
  // Several ranges are answered with the whole file, which the standard allows.
  return {RangeKind::kIgnore};
}

struct Decision {
  std::uint64_t offset = 0, length = 0;
};

// Sets the headers and status for content of size bytes; nullopt when the reply is complete
// already (304, 412, 416).
std::optional<Decision> decide(Request& r, ResponseWriter& w, std::string_view name, std::int64_t modUnix,
                               std::uint64_t size, const std::function<std::string()>& sniff) {
  Headers& h = w.Header();
  if (!h.Has("Content-Type")) {
    // A type the handler set wins, then the name. sniff runs only when both give nothing, so a
    // file with a known extension is not read here.
    std::string ct = ContentTypeByName(name);
    h.Set("Content-Type", ct.empty() ? SniffContentType(sniff()) : ct);
  }
  if (modUnix > 0 && !h.Has("Last-Modified")) h.Set("Last-Modified", FormatHTTPDate(modUnix));
  if (modUnix > 0) {
    if (auto ius = r.Header().Find("If-Unmodified-Since")) {
      // Times compare in whole seconds and an equal time passes. A date that doesn't parse is
      // treated as if the header were absent.
      if (auto t = ParseHTTPDate(*ius); t && modUnix > *t) {
        w.WriteHeader(412);
        return std::nullopt;
      }
    }
    if (r.Method() == "GET" || r.Method() == "HEAD") {
      if (auto ims = r.Header().Find("If-Modified-Since")) {
        // Equal counts as unchanged: with a file time of 1000, a date of 1000 gives 304 and 999
        // goes on to the full reply.
        if (auto t = ParseHTTPDate(*ims); t && modUnix <= *t) {
          // A 304 has no body, so the headers describing one, including a type set above, are
          // taken back before the status is written.
          h.Del("Content-Type");
          h.Del("Content-Length");
          w.WriteHeader(304);
          return std::nullopt;
        }
      }
    }
  }
  h.Set("Accept-Ranges", "bytes");
  Decision d{0, size};
  auto range = r.Header().Find("Range");
  if (range && r.Header().Has("If-Range")) {
    // Without entity tags only a date equal to the file's time keeps the range.
    auto t = ParseHTTPDate(r.HeaderValue("If-Range"));
    // Dropping the range leads to a 200 with the whole content, so a client resuming a download
    // doesn't join parts of two different versions.
    if (modUnix == 0 || !t || *t != modUnix) range.reset();
  }
  if (range && (r.Method() == "GET" || r.Method() == "HEAD")) {
    ByteRange want = parseRange(*range, size);
    if (want.kind == RangeKind::kBad) {
      h.Set("Content-Range", fmt::format("bytes */{}", size));
      PlainError(w, 416, msg::kRangeNotSatisfiable);
      return std::nullopt;
    }
    if (want.kind == RangeKind::kOne) {
      // Content-Range names the last byte, not the one after it: start 0 and length 100 of 150
      // gives "bytes 0-99/150".
      h.Set("Content-Range", fmt::format("bytes {}-{}/{}", want.start, want.start + want.length - 1, size));
      w.WriteHeader(206);
      return Decision{want.start, want.length};
    }
  }
  w.WriteHeader(200);
  return d;
}

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string ContentTypeByName(std::string_view name) {
  auto slash = name.rfind('/');
  // The folder part goes first, so a dot in it can't pass for an extension: "v1.2/readme" has
  // none.
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The table's keys are lower case and include the dot, as ext does here; new entries must follow
  // suit. Only the last extension counts, so "a.tar.gz" is looked up as ".gz".
  std::string ext = ToLower(name.substr(dot));
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return {};
}

std::string SniffContentType(std::string_view head) {
  std::string_view trimmed = head;
  while (!trimmed.empty() && (trimmed[0] == ' ' || trimmed[0] == '\t' || trimmed[0] == '\r' || trimmed[0] == '\n')) {
    trimmed.remove_prefix(1);
  }
  // Leading blanks are skipped only for HTML. The binary signatures below must stand at the very
  // first byte, so they test head.
  if (HasPrefixFold(trimmed, "<!doctype html") || HasPrefixFold(trimmed, "<html")) return "text/html; charset=utf-8";
  if (head.starts_with("%PDF-")) return "application/pdf";
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.starts_with("PK\x03\x04")) return "application/zip";
  if (head.starts_with("\x1f\x8b\x08")) return "application/x-gzip";
  bool text = !head.empty();
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fail
  // as control bytes, and non-English text would not count as text. An empty head is not text.
  for (unsigned char c : head) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) || c == 0x7f) {
      text = false;
      break;
    }
  }
  return text ? "text/plain; charset=utf-8" : "application/octet-stream";
}

void ServeFile(Request& r, ResponseWriter& w, const std::string& path) {
  auto f = detail::OpenForSending(path);
  if (!f || f->isDir) return PlainError(w, 404, msg::kNotFound);
  int fd = f->file.Fd();
  auto sniff = [fd]() {
    std::string head(limits::kSniffBytes, '\0');
    auto n = detail::ReadFileAt(fd, head, 0);
    // A failed read leaves an empty head, which sniffs as application/octet-stream; the request
    // still goes on.
    head.resize(n ? *n : 0);
    return head;
  };
  // Must run before the file is moved into the state, since sniff reads through the descriptor f
  // still owns. When decide finishes the reply itself, f closes the file on return.
  auto d = decide(r, w, baseName(path), f->modUnix, f->size, sniff);
  if (!d) return;
  auto& s = w.State();
  s.plan = detail::Plan::kFile;
  s.file = std::move(f->file);
  s.offset = d->offset;
  s.length = d->length;
}

void ServeContent(Request& r, ResponseWriter& w, std::string_view name, std::int64_t modUnix, std::string_view data,
                  std::shared_ptr<const void> owner) {
  auto sniff = [data]() { return std::string(data.substr(0, limits::kSniffBytes)); };
  auto d = decide(r, w, name, modUnix, data.size(), sniff);
  if (!d) return;
  auto& s = w.State();
  s.plan = detail::Plan::kMemory;
  // Only a view is stored, not a copy, so the owner moves into the state beside it to outlive this
  // call.
  s.memory = data.substr(d->offset, d->length);
  s.memoryOwner = std::move(owner);
}

}  // namespace olvenk::http
