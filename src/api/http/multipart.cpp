// Streaming multipart reader and the upload form reader.
#include "api/http/multipart.h"

#include <algorithm>

#include "api/http/limits.h"
#include "api/http/messages.h"
#include "api/http/url.h"
#include "base/strings.h"

namespace olvenk::http {

namespace {

// Splits a multipart body into parts while it streams, without holding whole files in memory.
// NextPart finds the next boundary and parses that part's head; readPart then hands out content
// until the delimiter and lets afterDelimiter choose between another part and the end. All of them
// share buf_, whose bytes from pos_ on are not yet consumed, and state_, which moves from kStart
// through kInPart and kBetween to kDone. MultipartFields drives this for uploads, collecting text
// fields until the first part with a file name.
constexpr std::size_t kReadSize = 256 << 10;
// A part's reader with at least this much room gets the body's bytes straight into its own
// buffer, searched there, instead of through this reader's buffer.
constexpr std::size_t kDirectMin = 64 << 10;

// A malformed body is the client's fault.
std::unexpected<Error> malformed(const char* message) { return Fail(Error(message, 0, &ErrRequestBody)); }

// Parameters of a header value such as `form-data; name="a"; filename="b.iso"`: the first
// item (lower-cased) and the parameters with lower-cased names.
struct HeaderValue {
  std::string item;
  std::map<std::string, std::string> params;
};

// Scans by hand instead of splitting at semicolons, because a quoted value may contain them:
// name="a;b" gives a;b.
HeaderValue parseParams(std::string_view v) {
  HeaderValue out;
  auto semi = v.find(';');
  out.item = ToLower(TrimSpace(v.substr(0, semi)));
  std::size_t i = semi == std::string_view::npos ? v.size() : semi + 1;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ';')) i++;
    std::size_t eq = v.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name = ToLower(TrimSpace(v.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      for (i++; i < v.size() && v[i] != '"'; i++) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (v[i] == '\\' && i + 1 < v.size()) i++;
        value.push_back(v[i]);
      }
      i++;  // closing quote
    } else {
      std::size_t end = v.find(';', i);
      if (end == std::string_view::npos) end = v.size();
      value = std::string(TrimSpace(v.substr(i, end - i)));
      i = end;
    }
    // The first of two parameters with the same name wins.
    if (!name.empty() && !out.params.contains(name)) out.params[name] = value;
  }
  // RFC 5987 extended value: charset'language'percent-encoded.
  for (const char* key : {"filename", "name"}) {
    auto ext = out.params.find(std::string(key) + "*");
    if (ext == out.params.end()) continue;
    // For UTF-8'en'a%20b the quotes are at 5 and 8, so "a%20b" is decoded to "a b" and replaces
    // the plain parameter. Another charset or a failed decode leaves the plain one in place.
    auto q = ext->second.find('\'');
    auto q2 = q == std::string::npos ? std::string::npos : ext->second.find('\'', q + 1);
    if (q2 == std::string::npos || !EqualFold(ext->second.substr(0, q), "utf-8")) continue;
    if (auto d = PercentDecode(std::string_view(ext->second).substr(q2 + 1))) out.params[key] = *d;
  }
  return out;
}

// A client's file name without the folders some browsers send along.
std::string baseName(std::string_view name) {
  // Both slash kinds count as separators, whatever system the client runs: "C:\dir\b.iso" gives
  // "b.iso".
  auto cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  HeaderValue v = parseParams(contentType);
  if (v.item != "multipart/form-data" && v.item != "multipart/mixed") return std::nullopt;
  auto b = v.params.find("boundary");
  if (b == v.params.end() || b->second.empty() || b->second.size() > 200) return std::nullopt;
  return b->second;
}

// search_ is built from iterators into delimiter_, so delimiter_ must be initialised first and
// must not change or move while the reader lives.
MultipartReader::MultipartReader(Reader& body, const std::string& boundary)
    : body_(body),
      dashBoundary_("--" + boundary),
      delimiter_("\r\n--" + boundary),
      search_(delimiter_.cbegin(), delimiter_.cend()) {}

std::size_t MultipartReader::find(std::string_view s) const {
  auto it = std::search(s.begin(), s.end(), search_);
  return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

// Tells how many leading bytes are surely content. With a 6-byte delimiter and 10 bytes without a
// match, 5 are safe, since the last 5 could begin a delimiter. With a match, everything before it
// is safe.
std::size_t MultipartReader::safeLength(std::string_view s, std::size_t at) const {
  if (at != std::string_view::npos) return at;
  // The tail may hold the start of a delimiter that the next read completes.
  return s.size() >= delimiter_.size() ? s.size() - (delimiter_.size() - 1) : 0;
}

Result<bool> MultipartReader::fill(std::size_t want) {
  if (eof_) return false;
  // Consumed bytes are dropped only once they fill half the buffer, which keeps the copying rare.
  // Views taken from pending() are invalid after a fill.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  std::size_t old = buf_.size();
  Result<std::size_t> n = 0;
  // The new space is not zeroed before the read. On error or end of body the length returns to
  // old, so no unread bytes become visible.
  buf_.resize_and_overwrite(old + want, [&](char* p, std::size_t) {
    n = body_.Read(std::span<char>(p + old, want));
    return old + (n ? *n : 0);
  });
  if (!n) return std::unexpected(n.error());
  if (*n == 0) eof_ = true;
  return *n > 0;
}

// Returns the next run of content, or 0 once the part's delimiter is consumed. An empty out or a
// state other than kInPart also gives 0, so callers must pass a buffer with room to recognise the
// end.
Result<std::size_t> MultipartReader::readPart(std::span<char> out) {
  if (state_ != State::kInPart || out.empty()) return 0;
  for (;;) {
    std::string_view p = pending();
    std::size_t at = find(p);
    if (std::size_t safe = safeLength(p, at); safe > 0) {
      std::size_t n = std::min(safe, out.size());
      std::copy_n(p.data(), n, out.data());
      pos_ += n;
      return n;
    }
    // The content is used up and the delimiter is next. Consuming it and calling afterDelimiter
    // leaves kInPart, so further reads of this part return 0.
    if (at == 0) {
      pos_ += delimiter_.size();
      if (auto st = afterDelimiter(); !st) return std::unexpected(st.error());
      return 0;
    }
    // The buffer holds less than a delimiter. With room enough, read the body straight into
    // out behind those bytes, and give back what may belong to a delimiter.
    if (!eof_ && out.size() >= kDirectMin) {
      std::size_t held = p.size();
      // The held bytes go first in out, so a delimiter split between them and the new data is
      // found by the search below.
      std::copy_n(p.data(), held, out.data());
      auto n = body_.Read(out.subspan(held));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) eof_ = true;
      std::string_view got(out.data(), held + *n);
      std::size_t keep = safeLength(got, find(got));
      // Everything from the possible delimiter on goes back to buf_. The old contents are already
      // in out, so replacing them loses nothing.
      buf_.assign(got.substr(keep));
      pos_ = 0;
      // With nothing safe to return, 0 would falsely signal the end of the part. Looping instead
      // handles a delimiter at the front, a still short read, or the end of the body.
      if (keep > 0) return keep;
      continue;
    }
    auto more = fill(std::min(kReadSize, std::max(out.size(), delimiter_.size())));
    if (!more) return std::unexpected(more.error());
    // The body ended before the part's delimiter, so the upload was cut off; this must not look
    // like a normal end.
    if (!*more) return malformed(msg::kMultipartTruncated);
  }
}

// After a boundary: "--" ends the body; otherwise optional blanks and CRLF lead to a part's head.
Status MultipartReader::afterDelimiter() {
  for (;;) {
    std::string_view p = pending();
    if (p.size() >= 2 && p.substr(0, 2) == "--") {
      state_ = State::kDone;
      return {};
    }
    std::size_t i = 0;
    while (i < p.size() && (p[i] == ' ' || p[i] == '\t')) i++;
    // Two bytes are needed to judge the line end; with only "\r" or "-" buffered, the loop reads
    // more.
    if (i + 2 <= p.size()) {
      if (p.substr(i, 2) != "\r\n") return malformed(msg::kMultipartBadHeader);
      pos_ += i + 2;
      state_ = State::kBetween;
      return {};
    }
    // Bounds the run of blanks a body can put after a boundary.
    if (p.size() > 256) return malformed(msg::kMultipartBadHeader);
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return malformed(msg::kMultipartTruncated);
  }
}

Result<PartHeader> MultipartReader::readHeader() {
  std::size_t end;
  for (;;) {
    std::string_view p = pending();
    // A part without header lines starts with the blank line itself, which the search for a double
    // CRLF would miss.
    if (p.starts_with("\r\n")) {
      end = 0;
      break;
    }
    end = p.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      // Keeps the last line's CRLF in the head, so the line loop can rely on every line having
      // one. For "A: b\r\n\r\n" the match is at 4, end is 6 and 8 bytes are consumed.
      end += 2;
      break;
    }
    if (p.size() > limits::kMaxPartHeader) return malformed(msg::kMultipartHeaderTooLarge);
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return malformed(msg::kMultipartTruncated);
  }
  if (end > limits::kMaxPartHeader) return malformed(msg::kMultipartHeaderTooLarge);
  // head views buf_, so nothing may call fill until the lines are parsed. Moving pos_ alone leaves
  // the bytes in place.
  std::string_view head = pending().substr(0, end);
  pos_ += end + 2;
  PartHeader ph;
  std::string lastName;
  while (!head.empty()) {
    auto nl = head.find("\r\n");
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl + 2);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // A folded line continues the previous field.
      if (lastName.empty()) return malformed(msg::kMultipartBadHeader);
      auto vals = ph.headers.Values(lastName);
      std::string v = vals.back() + " " + std::string(TrimSpace(line));
      // Headers cannot edit a value in place, so all values of the name are removed and added
      // again in order, the last one extended.
      ph.headers.Del(lastName);
      for (std::size_t i = 0; i + 1 < vals.size(); i++) ph.headers.Add(lastName, vals[i]);
      ph.headers.Add(lastName, v);
      continue;
    }
    auto colon = line.find(':');
    // Trimming must not shorten the name, so blanks before the colon are refused along with an
    // empty name.
    if (colon == std::string_view::npos || colon == 0 || TrimSpace(line.substr(0, colon)).size() != colon) {
      return malformed(msg::kMultipartBadHeader);
    }
    lastName = std::string(line.substr(0, colon));
    ph.headers.Add(lastName, TrimSpace(line.substr(colon + 1)));
  }
  if (auto cd = ph.headers.Find("Content-Disposition")) {
    HeaderValue v = parseParams(*cd);
    if (v.item == "form-data") {
      if (auto n = v.params.find("name"); n != v.params.end()) ph.formName = n->second;
    }
    if (auto f = v.params.find("filename"); f != v.params.end()) ph.fileName = baseName(f->second);
  }
  return ph;
}

Result<std::optional<PartHeader>> MultipartReader::NextPart() {
  if (state_ == State::kDone) return std::nullopt;
  if (state_ == State::kStart) {
    // Skip a preamble up to the first boundary at the start of a line.
    for (;;) {
      std::string_view p = pending();
      // A boundary counts only at the very start of the body or after CRLF; the same text in the
      // middle of a preamble line is passed over.
      std::size_t at = p.starts_with(dashBoundary_) ? 0 : p.find("\r\n" + dashBoundary_);
      if (at != std::string_view::npos) {
        pos_ += at + (at == 0 && p.starts_with(dashBoundary_) ? dashBoundary_.size() : 2 + dashBoundary_.size());
        break;
      }
      if (p.size() > limits::kMaxPartHeader) return malformed(msg::kMultipartBadStart);
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return malformed(msg::kMultipartBadStart);
    }
    if (auto st = afterDelimiter(); !st) return std::unexpected(st.error());
    if (state_ == State::kDone) return std::nullopt;
  } else if (state_ == State::kInPart) {
    // The caller may leave a part partly unread; its rest must be consumed up to the delimiter
    // before the next head can be read. After a part read to its end, the state is kBetween and
    // this is skipped.
    char sink[16 << 10];
    for (;;) {
      auto n = readPart(sink);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
    }
    if (state_ == State::kDone) return std::nullopt;
  }
  auto h = readHeader();
  if (!h) return std::unexpected(h.error());
  // Set only after the head is parsed, so readPart hands out no content from a part whose head
  // failed.
  state_ = State::kInPart;
  return std::optional<PartHeader>(std::move(*h));
}

// Returns at the first part with a file name, its content still unread in up.reader. Fields sent
// after the file are therefore not in up.fields, and a form that ends without a file is an error.
Result<MultipartUpload> MultipartFields(Request& r) {
  auto boundary = MultipartBoundary(r.HeaderValue("Content-Type"));
  if (!boundary) return malformed(msg::kNotMultipart);
  MultipartUpload up;
  up.reader = std::make_unique<MultipartReader>(r.Body(), *boundary);
  for (;;) {
    auto part = up.reader->NextPart();
    if (!part) return std::unexpected(part.error());
    if (!*part) return malformed(msg::kNoFile);
    if (!(*part)->fileName.empty()) {
      up.file = std::move(**part);
      return up;
    }
    // Caps what one field puts in memory; the next NextPart call discards the remainder.
    LimitReader lr(up.reader->Part(), limits::kMaxFormField);
    auto value = ReadAll(lr);
    if (!value) return std::unexpected(value.error());
    // A repeated field name keeps the last value.
    up.fields[(*part)->formName] = std::move(*value);
  }
}

}  // namespace olvenk::http
