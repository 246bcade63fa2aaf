// uuid.hpp — random identifiers for labels and requests that need one.
#pragma once
#include <string>

namespace vesk {

// A new random (version 4) UUID in its hyphenated lower-case form.
std::string new_uuid_v4();

}  // namespace vesk
