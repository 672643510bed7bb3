// ParseLenovo: Lenovo's catalogv2.
#include "drivers/catalog/parsers.h"

#include "base/strings.h"
#include "drivers/catalog/detail/rules.h"
#include "drivers/catalog/detail/xml.h"
#include "drivers/catalog/messages.h"

namespace olvenk::catalog {
namespace {
using namespace detail;

// "ThinkPad X1 Carbon Gen 9 (Type 20XW, 20XX)" -> "ThinkPad X1 Carbon Gen 9".
std::string cleanLenovoName(std::string_view name) {
  // A name that begins with "(Type" is kept whole, since cutting at position 0 would leave it
  // empty.
  std::size_t cut = name.find("(Type");
  if (cut != std::string_view::npos && cut > 0) name = name.substr(0, cut);
  return std::string(TrimSpace(name));
}

// Only checks the scheme, in any case; the link itself is stored as written, so http stays http
// here, and ftp links are refused.
bool webLink(std::string_view link) { return HasPrefixFold(link, "https://") || HasPrefixFold(link, "http://"); }

}  // namespace

Result<Catalog> ParseLenovo(std::string_view xml) {
  pugi::xml_document doc;
  if (auto st = DecodeXML(xml, doc); !st) return Wrapf(st.error(), "{}", msg::kLenovoCatalog);
  pugi::xml_node root = doc.document_element();

  std::vector<Entry> entries;
  EachChild(root, "Model", [&](const pugi::xml_node& model) {
    // Collects the types of every Types element of this model; the first one becomes part of each
    // Key.
    std::vector<std::string> keys;
    EachChild(model, "Types", [&](const pugi::xml_node& types) {
      EachChild(types, "Type", [&](const pugi::xml_node& t) {
        std::string key = ToUpper(TrimSpace(Text(t)));
        if (!key.empty()) keys.push_back(std::move(key));
      });
    });
    if (keys.empty()) return;
    std::string name = cleanLenovoName(Attr(model, "name"));
    EachChild(model, "SCCM", [&](const pugi::xml_node& pack) {
      std::string os = NormOS(Attr(pack, "os"));
      std::string link(TrimSpace(Text(pack)));
      if (os.empty() || !webLink(link)) return;
      std::string release(Attr(pack, "version"));
      Entry e;
      e.Vendor = kLenovo;
      // SCCM packs of one model for the same OS share this Key, so Dedupe reduces them to the one
      // with the greatest release.
      e.Key = std::string(kLenovo) + ":" + keys.front() + ":" + os;
      e.Model = name;
      // Copied rather than moved, because the next SCCM pack of the model needs the same keys.
      e.MatchKeys = keys;
      e.OS = std::move(os);
      e.OSRelease = release;
      e.FileName = FileNameOf(link);
      // With equal releases the file name decides which pack Dedupe keeps: release 21H2 and file
      // a_2.exe give "21H2 a_2.exe", which sorts before "21H2 a_10.exe".
      e.Version = release + " " + e.FileName;
      e.URL = std::move(link);
      // A crc value that isn't 64 hex digits leaves the hash empty; the entry is still used.
      e.SHA256 = ValidSHA256(Attr(pack, "crc"));
      entries.push_back(std::move(e));
    });
  });
  return Catalog{kLenovo, Dedupe(std::move(entries))};
}

}  // namespace olvenk::catalog
