// Stored camera property states as the core writes them into camera_property_states.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tambri::test {

using Choices = std::vector<std::pair<std::string, std::string>>;  // value and label

// One property state message, in hex for an SQL blob literal (x'...').
std::string propertyBlobHex(const std::string& id, const std::string& current, bool writable, const Choices& choices);

}  // namespace tambri::test
