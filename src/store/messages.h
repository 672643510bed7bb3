// Texts of the record store: its refusal of changes it cannot save, and the warning for a stored
// value that did not load.
#pragma once

namespace olvenk::store::msg {

inline constexpr const char* kDataFolderFull = "The data folder is full: records cannot be saved";
inline constexpr const char* kCannotSave = "Records cannot be saved: {}";
// A stored value that did not decode: the file, the record (its ID, or "#" and its place in the
// file) and what did not decode; then the warning of a load, which resets it.
inline constexpr const char* kStoredValue = "{}: record {}: {}";
inline constexpr const char* kFieldReset = "{}; it was reset to its zero value";

}  // namespace olvenk::store::msg
