// Shared by the files of the support helpers; not part of auUtils.h's
// contract. Reentrant, any thread.
#pragma once

#include <string>

namespace qorv::detail {

// A version part or a date field: a 32-bit signed decimal integer (leading
// blanks and a sign allowed, as the class library reads integers).
// Hexadecimal forms ("$10", "0x10"), trailing blanks, other characters and
// overflow do not convert.
bool ToInt32(const std::string& text, int& value);
int ToInt32Def(const std::string& text, int fallback);

}  // namespace qorv::detail
