#pragma once
// Key symbols and modifier masks as SDL 1.2 delivers them, so that the key
// handling of the player and the selector needs no SDL header.
#include <cstdint>

constexpr uint32_t kKeyBackspace = 8;
constexpr uint32_t kKeyTab = 9;
constexpr uint32_t kKeyReturn = 13;
constexpr uint32_t kKeyEscape = 27;
constexpr uint32_t kKeySpace = 32;
constexpr uint32_t kKeyUp = 273;
constexpr uint32_t kKeyDown = 274;
constexpr uint32_t kKeyRight = 275;
constexpr uint32_t kKeyLeft = 276;
constexpr uint32_t kKeyHome = 278;
constexpr uint32_t kKeyEnd = 279;
constexpr uint32_t kKeyPageUp = 280;
constexpr uint32_t kKeyPageDown = 281;

constexpr uint16_t kModShift = 0x0003;
constexpr uint16_t kModAlt = 0x0300;

// What a key handler asks of the SDL glue that it cannot do itself.
enum class KeyAction { None, ToggleFullScreen };
