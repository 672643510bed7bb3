// The JSON form of every record: encode, decode, and arrays of records for the record files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/error.h"

namespace olvenk::model {

// Compact JSON of a record (keys in field order, omitempty keys left out, empty lists as null).
template <class T>
std::string ToJSON(const T& record);

// Decodes a record from JSON text; keys missing in the text keep the values already in `into`.
template <class T>
Status FromJSON(std::string_view text, T& into);

// The same over an already parsed value.
template <class T>
Status FromValue(const boost::json::value& v, T& into);

// A JSON array of records (compact).
template <class T>
std::string ArrayToJSON(const std::vector<const T*>& records);
// The same of a list of records ([] when empty).
template <class T>
std::string ArrayToJSON(const std::vector<T>& records) {
  std::vector<const T*> refs;
  refs.reserve(records.size());
  for (const auto& r : records) refs.push_back(&r);
  return ArrayToJSON(refs);
}

// The same array handed to sink in pieces of about chunk bytes (the record files are written
// this way, without building the whole text in memory). The first sink failure stops it.
template <class T>
Status ArrayToJSONChunks(const std::vector<const T*>& records, const std::function<Status(std::string_view)>& sink,
                         std::size_t chunk = 1 << 20);

// Decodes a JSON array of records.
template <class T>
Result<std::vector<T>> ArrayFromJSON(std::string_view text);

// Tag of the errors that mean "this text is not JSON at all" (as opposed to JSON of the
// wrong shape).
extern const ErrorTag kSyntaxError;

// A value of a stored record that did not decode and was reset to its zero value.
struct FieldProblem {
  std::string field;    // where in the record: "lastChecked", "versions[1].added"
  std::string message;  // what: "field lastChecked: parsing time ...: offset out of range"
};
// Told of each such value with its record's place in the array and the record's ID (which may
// itself have been reset).
using ProblemSink = std::function<void(std::size_t index, const std::string& id, const FieldProblem&)>;

// Decodes a JSON array of records one by one, handing each to each (no intermediate list). A
// value that does not decode fails the whole text; when problems is given, such a value is
// instead reset to its zero value and reported there, and only text that is not a JSON array of
// objects fails.
template <class T>
Status ArrayFromJSONEach(std::string_view text, const std::function<void(T&&)>& each,
                         const ProblemSink& problems = nullptr);

// True when text is one complete JSON value.
bool ValidJSON(std::string_view text);

// True when name is the collection of a stored record kind ("clients", "builds", ... "audit"),
// whose record file is name + ".json".
bool IsCollection(std::string_view name);
// Decodes text as that collection's record file, the way the store loads it: values that do not
// decode go to problems, and only text that is not a JSON array of records (or an unknown
// collection) fails. An empty text is an empty table.
Status DecodeRecordFile(std::string_view collection, std::string_view text, const ProblemSink& problems);

}  // namespace olvenk::model
