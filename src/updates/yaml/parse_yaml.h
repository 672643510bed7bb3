// ParseYAML: the reader of package manifests (the block-style YAML subset they are written in).
#pragma once

#include <string_view>

#include "updates/yaml/value.h"

namespace olvenk::yaml {

// Reads a manifest: nested mappings, block lists (also at their key's indentation), plain,
// single- and double-quoted scalars, one-line flow lists, literal and folded block scalars,
// comments, CR LF line ends. Every scalar comes back as a string.
//
// Never fails: a line it cannot place is skipped or kept as a string. A document without any
// content line gives nothing; one whose top level is a bare scalar gives an empty mapping.
// Block scalars lose their trailing line breaks and spaces whatever their chomping indicator.
// A plain value continued on deeper lines is joined with spaces (a blank line gives a line
// break); any other line indented deeper than the mapping or list around it is skipped.
// Mappings and lists nested deeper than kMaxDepth are skipped. Time and memory are linear in
// the size of the text.
Value ParseYAML(std::string_view text);

}  // namespace olvenk::yaml
