// Media keys and desktop controls: qtnplay as an MPRIS player on the session
// bus (org.mpris.MediaPlayer2.qtnplay), through sd-bus. The bus is served
// from the main thread's loop only: a request becomes a Command that the loop
// carries out as it does a key's. Without a session bus nothing is served and
// nothing is said.
#ifndef QTNPLAY_MPRIS_H
#define QTNPLAY_MPRIS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "screen.h"

struct sd_bus;
struct sd_bus_slot;

class Mpris {
 public:
  // What the bus is told about the song playing.
  struct Track {
    std::string title;  // UTF-8, as the tags of qtntool render and the plugin give it
    std::string comment;  // UTF-8, the whole comment
    std::string url;    // file:// URL
    uint64_t lengthUs = 0;  // 0 when the play has no end
    int number = 0;     // 1-based place in the list
  };
  enum class Status { Playing, Paused, Stopped };

  Mpris() = default;
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;
  ~Mpris() { Close(); }

  // Connects and takes the player's name; false (and nothing served) when
  // there is no session bus or the name cannot be had.
  bool Open();
  // How to read where the song playing is, in microseconds.
  void OnPosition(std::function<uint64_t()> positionUs) { positionUs_ = std::move(positionUs); }
  void Close();
  bool IsOpen() const { return bus_ != nullptr; }

  // The descriptor and events to wait for, and how long at most (ms, -1 for
  // no limit); -1 as descriptor when closed.
  int Fd() const;
  short Events() const;
  int TimeoutMs() const;
  // Handles whatever the bus has brought; requests queue up as commands.
  void Process();
  std::optional<Command> NextCommand();

  // The song and the state changed: the bus is told (PropertiesChanged).
  void SetTrack(const Track& track);
  void SetStatus(Status status);
  // The position jumped: the Seeked signal.
  void Seeked();

 private:
  friend struct MprisHandlers;
  void Push(Command command) { pending_.push_back(command); }
  std::string TrackId() const;
  void Drop();

  sd_bus* bus_ = nullptr;
  sd_bus_slot* rootSlot_ = nullptr;
  sd_bus_slot* playerSlot_ = nullptr;
  std::function<uint64_t()> positionUs_;
  std::deque<Command> pending_;
  Track track_;
  Status status_ = Status::Stopped;
};

#endif  // QTNPLAY_MPRIS_H
