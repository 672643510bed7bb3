// xesc on arbitrary bytes: answer-file values come from technicians and from records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "deploy/unattend.h"

namespace {

// Undoes the five named and numeric references xesc writes.
std::string unescape(std::string_view s) {
  static const std::pair<std::string_view, char> refs[] = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                                                           {"&#34;", '"'},  {"&#39;", '\''}, {"&#x9;", '\t'},
                                                           {"&#xA;", '\n'}, {"&#xD;", '\r'}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [ref, c] : refs) {
      if (s.substr(i, ref.size()) == ref) {
        out.push_back(c);
        i += ref.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      if (s[i] == '&') __builtin_trap();  // a bare ampersand would break the document
      out.push_back(s[i++]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string esc = olvenk::deploy::xesc(in);
  for (unsigned char c : esc) {
    if (c == '<' || c == '>' || c == '"' || c == '\'' || (c < 0x20)) __builtin_trap();
  }
  // Escaping is undone exactly, except that what XML cannot hold became U+FFFD.
  std::string back = unescape(esc);
  if (back != in && back.find("\xEF\xBF\xBD") == std::string::npos) __builtin_trap();

  // The whole answer file either renders or refuses; a value never breaks out of its element.
  olvenk::deploy::UnattendInput u;
  u.ComputerName = std::string(in);
  u.Organization = std::string(in);
  u.AdminPassword = std::string(in);
  u.JoinType = "domain";
  u.DomainUser = std::string(in);
  auto xml = olvenk::deploy::Unattend(u);
  if (xml && xml->find("<ComputerName>" + esc + "</ComputerName>") == std::string::npos) __builtin_trap();
  return 0;
}
