// CSV reading and field quoting.
#include "base/csv.h"

namespace olvenk {

// A malformed record also returns true, with the error in out; false means only that the input is
// used up.
bool CsvReader::Next(Result<std::vector<std::string>>& out) {
  if (pos_ >= s_.size()) return false;
  ++line_;
  // Line breaks inside quotes advance line_, so errors name the line where the record began.
  const int startLine = line_;
  std::vector<std::string> fields;
  std::string field;
  bool bad = false;
  std::string problem;
  auto skipRestOfLine = [&] {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    if (pos_ < s_.size()) ++pos_;
  };
  for (;;) {
    if (trim_) {
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    field.clear();
    if (pos_ < s_.size() && s_[pos_] == '"') {
      ++pos_;
      bool closed = false;
      while (pos_ < s_.size()) {
        char c = s_[pos_++];
        if (c == '"') {
          // A doubled quote is one literal quote: "a""b" is read as a"b.
          if (pos_ < s_.size() && s_[pos_] == '"') {
            field.push_back('"');
            ++pos_;
            continue;
          }
          closed = true;
          break;
        }
        if (c == '\n') ++line_;
        field.push_back(c);
      }
      // The search for the closing quote has consumed all the input, so the next call returns
      // false.
      if (!closed) {
        out = Failf("record on line {}: extraneous or missing \" in quoted-field", startLine);
        return true;
      }
      if (pos_ < s_.size() && s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
      // Only a comma, a line end or the end of input may follow the closing quote; "a"x is
      // refused.
      if (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '\n') {
        bad = true;
        problem = "extraneous or missing \" in quoted-field";
      }
    } else {
      while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '\n') {
        if (s_[pos_] == '"') {
          bad = true;
          problem = "bare \" in non-quoted-field";
        }
        field.push_back(s_[pos_++]);
      }
      // The CR is dropped only as part of the line end; one before a comma stays in the field.
      if (!field.empty() && field.back() == '\r' && (pos_ >= s_.size() || s_[pos_] == '\n')) field.pop_back();
    }
    fields.push_back(field);
    if (bad) {
      skipRestOfLine();
      out = Failf("record on line {}: {}", startLine, problem);
      return true;
    }
    if (pos_ >= s_.size()) break;
    if (s_[pos_] == ',') {
      ++pos_;
      // After a comma another field always follows, so "a," gives two fields, the second empty.
      continue;
    }
    ++pos_;  // the line feed
    break;
  }
  out = std::move(fields);
  return true;
}

std::string CsvField(std::string_view f) {
  // A leading space needs quotes, or a trimming reader would drop it.
  bool quote = !f.empty() && f[0] == ' ';
  for (char c : f) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  }
  if (!quote) return std::string(f);
  std::string out = "\"";
  for (char c : f) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace olvenk
