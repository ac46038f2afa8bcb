#pragma once
#include <string>

class Selector;
class SdlConsole;
class Console;

// Runs the file selector (SDL glue) on `con`, shown in `window`, until the
// user picks a song file (true, path = its bare name) or quits (false).
// path is empty when the listing holds no entry at all.
bool RunSelector(Selector& selector, Console& con, SdlConsole& window, std::string& path);
