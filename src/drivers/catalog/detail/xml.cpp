// Catalog XML decoding through pugixml.
#include "drivers/catalog/detail/xml.h"

#include <new>

#include "base/strings.h"
#include "drivers/catalog/messages.h"

namespace olvenk::catalog::detail {
namespace {

// The search runs from the right, so only what follows the last colon is kept: "a:Type" gives
// "Type", and "Type" stays as it is. The result is a view into the caller's text.
std::string_view localOf(std::string_view name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

Status DecodeXML(std::string_view data, pugi::xml_document& doc) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  pugi::xml_encoding enc = pugi::encoding_utf8;
  if (data.starts_with("\xFF\xFE")) {
    data.remove_prefix(2);
    enc = pugi::encoding_utf16_le;
  }
  pugi::xml_parse_result r;
  try {
    // pugixml converts UTF-16 itself, so the declaration's encoding="utf-16" never matters.
    r = doc.load_buffer(data.data(), data.size(), pugi::parse_default, enc);
  } catch (const std::bad_alloc&) {
    return Fail(msg::kOutOfMemory);
  }
  // Tested before the general failure, so that running out of memory isn't reported as a syntax
  // error with a byte offset.
  if (r.status == pugi::status_out_of_memory) return Fail(msg::kOutOfMemory);
  if (!r) return Failf(msg::kXMLSyntax, r.offset, r.description());
  return {};
}

std::string_view LocalName(const pugi::xml_node& n) { return localOf(n.name()); }

pugi::xml_node Child(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) return c;
  }
  return {};
}

// The returned view points into the document's own storage, so it must not outlive the document;
// callers that keep the value copy it.
std::string_view Attr(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (localOf(a.name()) == name) return a.value();
  }
  return {};
}

// Text inside nested elements is left out: <a>x<b>y</b>z</a> gives "xz".
std::string Text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// A missing child comes back as an empty node without children, so it gives "" just like an empty
// element.
std::string ChildText(const pugi::xml_node& n, std::string_view name) {
  return std::string(TrimSpace(Text(Child(n, name))));
}

}  // namespace olvenk::catalog::detail
