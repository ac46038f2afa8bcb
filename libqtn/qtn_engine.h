#pragma once
// For the project's own clients that show the player's screen (the web
// page): the engine inside a qtn_player, so that the player core can draw
// and take keys on the same engine that renders. Not part of the installed
// API and not exported from the shared library.
#include "qtn.h"

class Engine;

Engine& EngineOf(qtn_player* player);
// After CurrentRow was moved on the engine directly (the player's seek keys
// do), so that the position follows: it becomes row * frames per tick, as
// after qtn_player_seek_row.
void NoteRowMoved(qtn_player* player);
