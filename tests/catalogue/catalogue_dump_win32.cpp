// Prints every text of the program's own string table, as the Windows build
// compiles the catalogue into it, one "id<TAB>hex bytes" line each (UTF-8,
// ascending ids), so that the tests can compare the compiled table with the
// text files byte for byte. It reads through the layer's FindStringResource,
// so an empty text counts when the table says it exists.
#include <cstdio>
#include <set>
#include <string>

#include "platform/system/Resources.h"

#include <windows.h>

namespace {

BOOL CALLBACK noteBlock(HMODULE, LPCSTR, LPSTR name, LONG_PTR context) {
  // String tables are numbered: block n holds the ids 16 * (n - 1) ...
  if (IS_INTRESOURCE(name)) {
    const auto block = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name));
    auto& ids = *reinterpret_cast<std::set<unsigned>*>(context);
    for (unsigned i = 0; i < 16; ++i) ids.insert((block - 1) * 16 + i);
  }
  return TRUE;
}

}  // namespace

int main() {
  std::set<unsigned> candidates;
  EnumResourceNamesA(nullptr, MAKEINTRESOURCEA(6), noteBlock, reinterpret_cast<LONG_PTR>(&candidates));
  int printed = 0;
  for (unsigned id : candidates) {
    std::string text;
    if (!qorv::platform::FindStringResource(id, text)) continue;
    std::printf("%u\t", id);
    for (const char c : text) std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    std::printf("\n");
    ++printed;
  }
  return printed == 0 ? 1 : 0;
}
