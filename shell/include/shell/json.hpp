#pragma once
// The one JSON value type of the shell and of the application that hosts it.
#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// Objects keep the order in which their keys were written: command answers and event payloads list
// their members in the order the code declares them.
using Json = nlohmann::ordered_json;

// The value with the members of every object, at every depth, in ascending byte order of their keys:
// the form of values held in memory, which a store keeps and writes whatever order they came in.
Json with_sorted_keys(Json value);

// The members of an object in ascending byte order of their keys (none for any other value). Readers
// visit members in this order, so that with two faults the same one is reported whatever order the
// writer chose.
std::vector<std::pair<std::string_view, const Json*>> members_by_key(const Json& object);

}  // namespace shell
