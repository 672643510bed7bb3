// Lenient XML reading for the catalogs: decoding (byte-order marks, UTF-16), and element and
// attribute access by local name.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "base/error.h"

namespace olvenk::catalog::detail {

// Parses a catalog into doc. A UTF-8 byte-order mark is dropped; data that then begins with
// FF FE is read as little-endian UTF-16 (surrogate pairs decoded). Any declared character
// set is otherwise ignored and the text is taken as UTF-8; unknown entities stay as written.
// Fails with "XML syntax error at byte %d: <reason>" (empty input included) or "out of memory".
Status DecodeXML(std::string_view data, pugi::xml_document& doc);

// The name without its namespace prefix.
std::string_view LocalName(const pugi::xml_node& n);
// The first child element with the local name, or an empty node.
pugi::xml_node Child(const pugi::xml_node& n, std::string_view name);
// Calls f for every child element with the local name, in document order.
template <class F>
void EachChild(const pugi::xml_node& n, std::string_view name, F&& f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) f(c);
  }
}
// The value of the attribute with the local name; empty when absent.
std::string_view Attr(const pugi::xml_node& n, std::string_view name);
// The character data directly inside an element (text and CDATA joined); empty when absent.
std::string Text(const pugi::xml_node& n);
// Text of the first child element with the local name, trimmed.
std::string ChildText(const pugi::xml_node& n, std::string_view name);

}  // namespace olvenk::catalog::detail
