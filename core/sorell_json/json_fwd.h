#pragma once
// The JSON type by name only, for headers that declare readers and writers without
// using JSON values themselves.

#include <nlohmann/json_fwd.hpp>

namespace korvelin {

using Json = nlohmann::ordered_json;

} // namespace korvelin
