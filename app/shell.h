#pragma once
// The shell's text: what `rodizar /?` prints.
#include <string>

// The complete help text: banner (no line end), syntax line, envvar line.
std::string HelpText();

// What --help prints: plain ASCII, each line ended.
std::string UsageText();
