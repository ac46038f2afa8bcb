#pragma once
// What the page's two glue files share: the one engine the page plays.
#include "qtn.h"

// The page's player, made by web_init; NULL before it.
qtn_player* WebEngine();
