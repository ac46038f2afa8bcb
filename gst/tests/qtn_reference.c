/* qtn_reference SONG RATE LOOPS: the engine's rendering of SONG at RATE
 * frames per second, to the last row and LOOPS times round the loop, as
 * S16LE stereo on standard output. What qtndec must give at that rate. */
#include <stdio.h>
#include <stdlib.h>

#include "qtn.h"

enum { kChunkFrames = 4096 };

static unsigned char *read_file(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  unsigned char *data = NULL;
  size_t used = 0, capacity = 0;
  for (;;) {
    if (used == capacity) {
      capacity = capacity ? 2 * capacity : 65536;
      unsigned char *grown = realloc(data, capacity);
      if (grown == NULL) break;
      data = grown;
    }
    size_t n = fread(data + used, 1, capacity - used, file);
    used += n;
    if (n == 0) break;
  }
  fclose(file);
  *size = used;
  return data;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SONG RATE LOOPS\n", argv[0]);
    return 2;
  }
  size_t size = 0;
  unsigned char *song = read_file(argv[1], &size);
  if (song == NULL) {
    perror(argv[1]);
    return 1;
  }
  int code = QTN_OK;
  qtn_player *player = qtn_player_new((unsigned)strtoul(argv[2], NULL, 10), &code);
  if (player != NULL) code = qtn_player_load(player, song, size);
  free(song);
  if (code != QTN_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], qtn_strerror(code));
    qtn_player_free(player);
    return 1;
  }
  qtn_player_set_loops(player, strtol(argv[3], NULL, 10));
  static int16_t frames[2 * kChunkFrames];
  size_t n;
  while ((n = qtn_player_render(player, frames, kChunkFrames)) > 0) {
    /* S16LE whatever the machine's order. */
    unsigned char bytes[4 * kChunkFrames];
    for (size_t i = 0; i < 2 * n; ++i) {
      bytes[2 * i] = (unsigned char)(frames[i] & 0xff);
      bytes[2 * i + 1] = (unsigned char)((frames[i] >> 8) & 0xff);
    }
    if (fwrite(bytes, 4, n, stdout) != n) {
      perror("stdout");
      qtn_player_free(player);
      return 1;
    }
  }
  qtn_player_free(player);
  return fflush(stdout) == 0 ? 0 : 1;
}
