// ParseHP: HP's client driver pack catalog.
#include "drivers/catalog/parsers.h"

#include <unordered_map>

#include "base/strings.h"
#include "drivers/catalog/detail/rules.h"
#include "drivers/catalog/detail/xml.h"
#include "drivers/catalog/messages.h"

namespace olvenk::catalog {
namespace {
using namespace detail;

// What the first pass of ParseHP keeps of a SoftPaq until a pack refers to it. The url is still as
// the catalog wrote it; HTTPSLink is applied at the join.
struct SoftPaq {
  std::string version, url, sha256;
  std::int64_t size = 0;
};

// Splits a comma list into trimmed upper-case ids and drops empty parts: "83b2, ,83B3" gives 83B2
// and 83B3. The order matters, because the caller builds the entry's Key from the first id.
std::vector<std::string> boardIDs(std::string_view text) {
  std::vector<std::string> ids;
  for (const std::string& part : Split(text, ",")) {
    std::string id = ToUpper(TrimSpace(part));
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

Result<Catalog> ParseHP(std::string_view xml) {
  pugi::xml_document doc;
  if (auto st = DecodeXML(xml, doc); !st) return Wrapf(st.error(), "{}", msg::kHPCatalog);
  pugi::xml_node root = doc.document_element();

  // Filled completely before any pack is read, so the join doesn't depend on which list comes
  // first in the document.
  std::unordered_map<std::string, SoftPaq> softpaqs;
  EachChild(root, "HPClientDriverPackCatalog", [&](const pugi::xml_node& cat) {
    EachChild(cat, "SoftPaqList", [&](const pugi::xml_node& list) {
      EachChild(list, "SoftPaq", [&](const pugi::xml_node& sp) {
        std::string id = ToLower(ChildText(sp, "Id"));
        // Empty ids are never stored, so a pack without a SoftPaqId, which looks up "", finds
        // nothing and is skipped.
        if (id.empty()) return;
        // When an id occurs twice, the later SoftPaq replaces the earlier one.
        softpaqs[id] = SoftPaq{ChildText(sp, "Version"), ChildText(sp, "Url"), ValidSHA256(ChildText(sp, "SHA256")),
                               ParseSize(ChildText(sp, "Size"))};
      });
    });
  });

  std::vector<Entry> entries;
  EachChild(root, "HPClientDriverPackCatalog", [&](const pugi::xml_node& cat) {
    EachChild(cat, "ProductOSDriverPackList", [&](const pugi::xml_node& list) {
      EachChild(list, "ProductOSDriverPack", [&](const pugi::xml_node& pack) {
        auto sp = softpaqs.find(ToLower(ChildText(pack, "SoftPaqId")));
        std::string osName = ChildText(pack, "OSName");
        if (sp == softpaqs.end() || !Contains(osName, "64")) return;
        std::string os = NormOS(osName);
        std::vector<std::string> keys = boardIDs(ChildText(pack, "SystemId"));
        std::string url = HTTPSLink(sp->second.url);
        if (os.empty() || keys.empty() || url.empty()) return;
        Entry e;
        e.Vendor = kHP;
        // Built before keys and os are moved from below. Packs with the same first board and OS
        // share a Key, such as one ending in ":83B2:win10", so Dedupe keeps one of them even if
        // their other boards differ.
        e.Key = std::string(kHP) + ":" + keys.front() + ":" + os;
        e.Model = ChildText(pack, "SystemName");
        e.MatchKeys = std::move(keys);
        e.OS = std::move(os);
        e.OSRelease = ReleaseOf(osName);
        e.Version = sp->second.version;
        // Must run before url is moved into the entry.
        e.FileName = FileNameOf(url);
        e.URL = std::move(url);
        e.SHA256 = sp->second.sha256;
        e.Size = sp->second.size;
        entries.push_back(std::move(e));
      });
    });
  });
  return Catalog{kHP, Dedupe(std::move(entries))};
}

}  // namespace olvenk::catalog
