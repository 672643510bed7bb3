// Read: header, XML resource, and the element mapping into editions.
#include "wim/info.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/strings.h"
#include "wim/header.h"
#include "wim/limits.h"
#include "wim/messages.h"

namespace olvenk::wim {
namespace {

// The XML data: reads until the length or the source's end, whichever comes first.
Result<std::string> readXML(const ByteSource& src, const Header& h) {
  std::uint64_t size = src.Size();
  std::uint64_t avail = h.xml.offset < size ? size - h.xml.offset : 0;
  std::string data(static_cast<std::size_t>(std::min(h.XmlLength(), avail)), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = src.ReadAt(std::span(reinterpret_cast<std::uint8_t*>(data.data()) + done, data.size() - done),
                        h.xml.offset + done);
    if (!n) return Wrapf(n.error(), msg::kReadXML);
    if (*n == 0) break;
    done += *n;
  }
  data.resize(done);
  return data;
}

// A decimal integer as a whole ("+" or "-" allowed), or 0.
std::int64_t parseInt(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// The character data directly inside an element (text and CDATA), empty when absent.
std::string text(const pugi::xml_node& n) {
  std::string out;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::string archName(const std::string& code) {
  if (code == "0") return "x86";
  if (code == "9") return "x64";
  if (code == "12") return "arm64";
  return code;
}

model::Edition edition(const pugi::xml_node& image) {
  model::Edition e;
  e.Index = parseInt(image.attribute("INDEX").value());
  e.Name = text(image.child("DISPLAYNAME"));
  if (e.Name.empty()) e.Name = text(image.child("NAME"));
  auto windows = image.child("WINDOWS");
  e.EditionID = text(windows.child("EDITIONID"));
  if (e.EditionID.empty()) e.EditionID = text(image.child("FLAGS"));
  e.Arch = archName(text(windows.child("ARCH")));
  auto version = windows.child("VERSION");
  std::string build = text(version.child("BUILD"));
  if (!build.empty()) {
    e.Build = fmt::format("{}.{}.{}", text(version.child("MAJOR")), text(version.child("MINOR")), build);
    std::string sp = text(version.child("SPBUILD"));
    if (!sp.empty() && sp != "0") e.Build += "." + sp;
  }
  e.TotalBytes = parseInt(text(image.child("TOTALBYTES")));
  e.Description = text(image.child("DESCRIPTION"));
  e.Language = text(windows.child("LANGUAGES").child("DEFAULT"));
  return e;
}

int toInt(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, std::numeric_limits<int>::max())); }

// The XML data as UTF-16LE code units: without its byte-order mark, an odd trailing byte and
// trailing NUL characters (missing bytes at the end of the source count as NULs). Another
// byte-order mark, or text that does not begin as UTF-16LE XML does, is refused.
Result<std::string_view> utf16Units(std::string_view data) {
  std::string_view units = data;
  if (units.starts_with("\xFF\xFE")) {
    units.remove_prefix(2);
  } else if (units.starts_with("\xFE\xFF") || units.starts_with("\xEF\xBB\xBF")) {
    return Failf(msg::kXMLByteOrder, HexEncode(units.substr(0, units[0] == '\xEF' ? 3 : 2)));
  }
  if (units.size() % 2) units.remove_suffix(1);
  while (units.size() >= 2 && units[units.size() - 2] == '\0' && units.back() == '\0') units.remove_suffix(2);
  // An XML document begins with "<" or white space, each one ASCII code unit.
  if (units.size() >= 2 &&
      (units[1] != '\0' || std::string_view("< \t\r\n").find(units[0]) == std::string_view::npos)) {
    return Failf(msg::kXMLNotUTF16, HexEncode(units.substr(0, 4)));
  }
  return units;
}

}  // namespace

Result<Info> Read(const ByteSource& src) {
  std::array<std::uint8_t, kHeaderSize> raw{};
  if (auto st = ReadFull(src, raw, 0); !st) return Wrapf(st.error(), msg::kReadHeader);
  auto h = ParseHeader(ByteView(raw.data(), raw.size()), src.Size());
  if (!h) return std::unexpected(h.error());
  Info info;
  info.ImageCount = toInt(h->imageCount);
  info.BootIndex = toInt(h->bootIndex);

  auto data = readXML(src, *h);
  if (!data) return std::unexpected(data.error());
  auto units = utf16Units(*data);
  if (!units) return std::unexpected(units.error());

  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(units->data(), units->size(), pugi::parse_default, pugi::encoding_utf16_le);
  if (!parsed) return Failf("{}: {} at offset {}", msg::kParseXML, parsed.description(), parsed.offset);
  for (auto image : doc.document_element().children("IMAGE")) info.Editions.push_back(edition(image));
  if (info.Editions.size() != h->imageCount) return Failf(msg::kXMLImages, h->imageCount, info.Editions.size());
  return info;
}

}  // namespace olvenk::wim
