#pragma once
#include <string>
// Runs the file selector (SDL glue) until the user picks a song file (true,
// path = its bare name) or quits (false). path is empty when the listing
// holds no entry at all.
bool RunSelector(std::string& path);
