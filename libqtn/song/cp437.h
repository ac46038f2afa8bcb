#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// Code page 437 text, as the player's screen shows it, converted for the
// world outside: tags, JSON, terminals.
#include <string>
#include <string_view>

namespace qtn {

// UTF-8 for code page 437 bytes: every byte becomes its glyph, except that
// tab, line feed and carriage return stay themselves and NUL becomes a space.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace qtn
