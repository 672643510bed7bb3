// ParseDell: Dell's driver pack catalog.
#include "drivers/catalog/parsers.h"

#include "base/strings.h"
#include "drivers/catalog/detail/rules.h"
#include "drivers/catalog/detail/xml.h"
#include "drivers/catalog/messages.h"

namespace olvenk::catalog {
namespace {
using namespace detail;

// Turns Dell's catalog XML into one entry per supported model of each Windows package. ParseDell
// settles the download base first, then fills a template entry with what a package's models share
// and copies it for each model found under the brands. The helpers give an empty string for a fact
// they cannot find: a package without OS, base or file name is skipped, while a missing hash just
// stays empty. Dedupe finally merges entries with equal keys and sorts the rest.
std::string_view trimSlashes(std::string_view s) {
  s = TrimSpace(s);
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The download base: the catalog's own as https ("" when it names another scheme), else the
// configured fallback, whose http or https is kept (a mirror the installation chose).
std::string downloadBase(std::string_view location, std::string_view fallback) {
  std::string_view base = trimSlashes(location);
  if (base.empty()) {
    base = trimSlashes(fallback);
    if (HasPrefixFold(base, "http://") || HasPrefixFold(base, "https://")) return std::string(base);
  }
  std::string https = HTTPSLink(base);
  if (!https.empty()) return https;
  if (Contains(base, "://")) return {};
  return "https://" + std::string(base);
}

// win11 when any x64 system says so, else the first x64 system's OS; "" when none.
std::string packageOS(const pugi::xml_node& pkg) {
  std::string os;
  EachChild(pkg, "SupportedOperatingSystems", [&](const pugi::xml_node& list) {
    EachChild(list, "OperatingSystem", [&](const pugi::xml_node& sys) {
      if (Attr(sys, "osArch") != "x64") return;
      std::string one = NormOS(Attr(sys, "osCode"));
      if (one.empty()) return;
      // A later system can only raise the result to win11: win10, win11, win10 ends as win11.
      if (os.empty() || one == kWin11) os = one;
    });
  });
  return os;
}

std::string packageSHA256(const pugi::xml_node& pkg) {
  std::string sha;
  EachChild(pkg, "Cryptography", [&](const pugi::xml_node& c) {
    EachChild(c, "Hash", [&](const pugi::xml_node& h) {
      if (!EqualFold(Attr(h, "algorithm"), "SHA256")) return;
      std::string v = ValidSHA256(Text(h));
      // The last well-formed hash wins, and a malformed one does not wipe out a good one found
      // earlier.
      if (!v.empty()) sha = std::move(v);
    });
  });
  return sha;
}

}  // namespace

Result<Catalog> ParseDell(std::string_view xml, std::string_view defaultBase) {
  pugi::xml_document doc;
  if (auto st = DecodeXML(xml, doc); !st) return Wrapf(st.error(), "{}", msg::kDellCatalog);
  pugi::xml_node root = doc.document_element();
  std::string base = downloadBase(Attr(root, "baseLocation"), defaultBase);

  std::vector<Entry> entries;
  EachChild(root, "DriverPackage", [&](const pugi::xml_node& pkg) {
    std::string_view type = Attr(pkg, "type");
    // A package without a type counts as a Windows package; any other type than "win" is skipped.
    if (!type.empty() && type != "win") return;
    std::string os = packageOS(pkg);
    std::string_view path = TrimSpace(Attr(pkg, "path"));
    while (path.starts_with('/')) path.remove_prefix(1);
    // Empty when the path is empty or ends in a slash, which drops the package below.
    std::string fileName = FileNameOf(path);
    if (os.empty() || base.empty() || fileName.empty()) return;

    Entry tmpl;
    tmpl.Vendor = kDell;
    tmpl.OS = os;
    tmpl.Version = Attr(pkg, "dellVersion");
    // Exactly one slash joins the two, since the base has lost its trailing slashes and the path
    // its leading ones.
    tmpl.URL = base + "/" + std::string(path);
    tmpl.SHA256 = packageSHA256(pkg);
    tmpl.FileName = std::move(fileName);
    tmpl.Size = ParseSize(Attr(pkg, "size"));
    EachChild(pkg, "SupportedSystems", [&](const pugi::xml_node& systems) {
      EachChild(systems, "Brand", [&](const pugi::xml_node& brand) {
        std::string brandName = ChildText(brand, "Display");
        EachChild(brand, "Model", [&](const pugi::xml_node& model) {
          std::string id = ToUpper(TrimSpace(Attr(model, "systemID")));
          if (id.empty()) return;
          std::string name = ChildText(model, "Display");
          if (name.empty()) name = TrimSpace(Attr(model, "name"));
          // A copy, because the template still serves the package's other models.
          Entry e = tmpl;
          // The outer trim removes the joining space when the brand or the name is missing.
          e.Model = std::string(TrimSpace(brandName + " " + name));
          e.MatchKeys = {id};
          // ID 0a1b on Windows 11 gives "dell:0A1B:win11". The upper-casing above makes spellings
          // that differ only in case share a key, so Dedupe can merge them.
          e.Key = std::string(kDell) + ":" + id + ":" + os;
          entries.push_back(std::move(e));
        });
      });
    });
  });
  // OSRelease is never set here, so between equal keys the version decides.
  return Catalog{kDell, Dedupe(std::move(entries))};
}

}  // namespace olvenk::catalog
