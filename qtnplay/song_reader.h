// Reading a song file named on the command line, which may be anything: a
// FIFO, a device, a directory, gigabytes of something else.
#ifndef QTNPLAY_SONG_READER_H
#define QTNPLAY_SONG_READER_H

#include <string>

// Reads the song at `path` into `bytes`. Returns "" on success, else why
// not, in words for the user: the system's error, "not a regular file", or
// "refused: " and qtn_strerror's reason when the header already rules the
// file out, in which case no more than the header has been read.
std::string ReadSongFile(const std::string& path, std::string& bytes);

#endif  // QTNPLAY_SONG_READER_H
