// Streaming multipart/form-data: parts read one after another from the request body, each
// part's body a stream, nothing held in memory beyond a small buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/headers.h"
#include "api/http/request.h"
#include "base/error.h"
#include "base/io.h"

namespace olvenk::http {

// The boundary of a "multipart/form-data" or "multipart/mixed" content type; nullopt for any
// other type or when the boundary parameter is missing or empty.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

struct PartHeader {
  Headers headers;
  std::string formName;  // the "name" parameter of a form-data disposition; empty otherwise
  std::string fileName;  // the "filename" parameter without any folder part; empty when absent
};

// Reads the parts of a multipart body. A delimiter split across reads of the underlying body
// is found all the same. Malformed bodies fail with a "multipart: ..." message: no opening
// boundary, a part head that is malformed or over 16 KiB, or a body that ends before the
// closing boundary.
class MultipartReader {
 public:
  MultipartReader(Reader& body, const std::string& boundary);
  // The part reader and the searcher refer to this object's own members.
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // Moves to the next part (skipping what is left of the current one); nullopt after the
  // closing boundary.
  Result<std::optional<PartHeader>> NextPart();
  // The current part's body; it ends (0) at the part's delimiter.
  Reader& Part() { return part_; }

 private:
  class PartReader final : public Reader {
   public:
    explicit PartReader(MultipartReader& m) : m_(m) {}
    Result<std::size_t> Read(std::span<char> buf) override { return m_.readPart(buf); }

   private:
    MultipartReader& m_;
  };
  // Start: before the first boundary; InPart: in a part's body; Between: the next part's head
  // comes; Done: after the closing boundary.
  enum class State { kStart, kInPart, kBetween, kDone };

  Result<std::size_t> readPart(std::span<char> buf);
  // Reads up to want more bytes of the body into the buffer; false at its end.
  Result<bool> fill(std::size_t want = 256 << 10);
  // Where the delimiter starts in s, or npos.
  std::size_t find(std::string_view s) const;
  // The bytes of s before the delimiter at at (npos: none), less a tail that may begin one.
  std::size_t safeLength(std::string_view s, std::size_t at) const;
  std::string_view pending() const { return std::string_view(buf_).substr(pos_); }
  Status afterDelimiter();
  Result<PartHeader> readHeader();

  Reader& body_;
  std::string dashBoundary_;  // "--" boundary
  std::string delimiter_;     // CRLF "--" boundary
  std::boyer_moore_horspool_searcher<std::string::const_iterator> search_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  State state_ = State::kStart;
  PartReader part_{*this};
};

// An upload: the form fields before the first file part, and that part to stream.
struct MultipartUpload {
  std::map<std::string, std::string> fields;
  PartHeader file;
  std::unique_ptr<MultipartReader> reader;
  // The file part's body.
  Reader& File() { return reader->Part(); }
};

// Reads an upload form: a part with a file name ends the reading and is returned to be
// streamed; every earlier part is a field whose value is at most 64 KiB of its body (the rest
// is skipped), named by its "name" parameter (empty otherwise), a later field replacing an
// earlier one of the same name. Fails with "Send the file as a multipart form upload" when the
// request is not a multipart form, with the reading error of a malformed form, and with "No
// file was attached" when the form ends without a file part.
Result<MultipartUpload> MultipartFields(Request& r);

}  // namespace olvenk::http
