// CSV records (RFC 4180 quoting): a reader that reports each bad record and goes on, and field
// quoting for writers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace olvenk {

// Reads records one by one. Fields are separated by commas; a field that begins with a double
// quote runs to its closing quote ("" inside stands for one quote, line breaks are kept); leading
// spaces of fields are skipped when trimLeadingSpace is set. Records may have any number of
// fields; CR LF and LF both end a record.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text, bool trimLeadingSpace = true) : s_(text), trim_(trimLeadingSpace) {}
  // The next record, an error for a malformed one (the reader then continues after it), or
  // nullopt-like end: returns false at the end of input.
  bool Next(Result<std::vector<std::string>>& out);
  int Line() const { return line_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool trim_;
  int line_ = 0;
};

// A field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, or begins with a
// space; quotes doubled.
std::string CsvField(std::string_view field);

}  // namespace olvenk
