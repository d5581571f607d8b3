// Test helper: where two byte sequences part.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace dots_test {

// "" when equal, otherwise the first differing offset and both bytes, or the
// two sizes when one is a prefix of the other.
template <typename A, typename B>
std::string first_difference(const A& got, const B& want) {
    std::ostringstream s;
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) {
            s << "offset " << i << ": got 0x" << std::hex << int(got[i]) << ", want 0x"
              << int(want[i]);
            return s.str();
        }
    }
    if (got.size() != want.size()) {
        s << "size " << got.size() << ", want " << want.size();
    }
    return s.str();
}

}  // namespace dots_test
