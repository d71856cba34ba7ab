/*
 * Gives two key-ordered views of JSON objects: with_sorted_keys returns a deep copy whose objects,
 * at every level, are rebuilt in key order, while members_by_key lists one object's direct members
 * sorted by key without copying them.
 */
#include <shell/json.hpp>

#include <algorithm>
#include <string>

namespace shell {

Json with_sorted_keys(Json value) {
    if (value.is_array()) {
        // Arrays keep their element order; only the objects nested inside them are reordered.
        for (auto& element : value) element = with_sorted_keys(std::move(element));
        return value;
    }
    if (!value.is_object()) return value;
    // The keys of an ordered object are constant in place: the members are moved out, sorted and put back.
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(value.size());
    for (auto& member : value.items()) members.emplace_back(member.key(), with_sorted_keys(std::move(member.value())));
    std::ranges::sort(members, {}, &std::pair<std::string, Json>::first);
    Json sorted = Json::object();
    for (auto& [key, member] : members) sorted.emplace(std::move(key), std::move(member));
    return sorted;
}

// The views and pointers borrow from object, so they hold only while it lives unchanged; a value
// that is not an object gives an empty list.
std::vector<std::pair<std::string_view, const Json*>> members_by_key(const Json& object) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    if (!object.is_object()) return members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &*it);
    std::ranges::sort(members, {}, &std::pair<std::string_view, const Json*>::first);
    return members;
}

}  // namespace shell
