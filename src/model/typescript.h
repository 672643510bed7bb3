// TypeScript declarations of every record, made from the same field lists that encode and decode
// them, so the dashboard's types cannot drift from the JSON the server writes.
#pragma once

#include <string>

namespace olvenk::model {

// One `export interface` per record, in field order: a list is `T[] | null` (an empty list is
// written as null) unless the list is marked never null, an optional record `T | null`, a map
// `Record<string, T>`, an omitempty key is optional, a time a string, raw JSON `unknown`, an enum
// the union of its texts.
std::string TypeScriptRecords();

}  // namespace olvenk::model
