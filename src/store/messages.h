// Texts of the record store: the warning for a stored value that did not load.
#pragma once

namespace olvenk::store::msg {

// A stored value that did not decode: the file, the record (its ID, or "#" and its place in the
// file) and what did not decode; then the warning of a load, which resets it.
inline constexpr const char* kStoredValue = "{}: record {}: {}";
inline constexpr const char* kFieldReset = "{}; it was reset to its zero value";

}  // namespace olvenk::store::msg
