#pragma once
#include <string>
// Runs the file selector (SDL glue) until the user picks a song file (true,
// path = its bare name) or quits (false).
bool RunSelector(std::string& path);
