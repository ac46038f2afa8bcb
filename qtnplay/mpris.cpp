/*
 * Serves one player object with two interfaces on the user's bus and turns its requests into
 * commands. Open registers two tables of handlers with the Mpris object as their user data, and
 * Process then runs those handlers on the thread that calls it. Control requests only append to
 * pending_, which the caller empties through NextCommand, while property reads take track_,
 * status_ and positionUs_ as they are at that moment. SetTrack and SetStatus store their value
 * before announcing it, so the state is kept even while no bus is open. A bus error closes the
 * connection, after which the calls find bus_ null and leave it alone.
 */
#include "mpris.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

namespace {

constexpr const char* kName = "org.mpris.MediaPlayer2.qtnplay";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Microseconds, the bus's unit, to frames and back.
int64_t FramesOf(int64_t us) { return us / 125 * 6 + us % 125 * 6 / 125; }

const char* StatusText(Mpris::Status status) {
  switch (status) {
    case Mpris::Status::Playing: return "Playing";
    case Mpris::Status::Paused: return "Paused";
    default: return "Stopped";
  }
}

// One entry of a{sv}: key and a variant of one basic value.
int AppendEntry(sd_bus_message* reply, const char* key, char type, const void* value) {
  // The variant's signature has to be a string: 'x' becomes "x".
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(reply, 's', key);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', contents);
  if (r >= 0) r = sd_bus_message_append_basic(reply, type, value);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// An entry of a{sv} whose value is a list of one string (xesam's text lists).
int AppendList(sd_bus_message* reply, const char* key, const std::string& text) {
  int r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(reply, 's', key);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "as");
  if (r >= 0) r = sd_bus_message_append(reply, "as", 1, text.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

}  // namespace

// The vtables' handlers, friends of Mpris so that they reach its state.
struct MprisHandlers {
  // Holds because Open registers `this` as user data and the tables give offset 0, which sd-bus
  // adds to that pointer for property getters.
  static Mpris& Of(void* userdata) { return *static_cast<Mpris*>(userdata); }

  // The empty reply says that the request was queued, not that it has been carried out; the
  // command waits in pending_ until NextCommand takes it.
  static int Queue(sd_bus_message* m, void* userdata, Command::Kind kind) {
    Of(userdata).Push(Command{kind});
    return sd_bus_reply_method_return(m, "");
  }
  static int Play(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kPlay); }
  // The names cross here: the bus's Pause sends kHold, while kPause belongs to the toggling
  // PlayPause below.
  static int Pause(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kHold); }
  static int PlayPause(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kPause); }
  static int Stop(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kStop); }
  static int Next(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kNext); }
  static int Previous(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kPrevious); }
  static int Quit(sd_bus_message* m, void* u, sd_bus_error*) { return Queue(m, u, Command::kQuit); }
  // Answers without doing anything, in keeping with CanRaise being false.
  static int Raise(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  static int OpenUri(sd_bus_message*, void*, sd_bus_error* error) {
    // sd_bus_error_set returns a negative errno, so the caller receives an error reply instead of
    // an empty one.
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "qtnplay plays the files on its command line");
  }

  static int Seek(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int64_t offset = 0;
    const int r = sd_bus_message_read(m, "x", &offset);
    // A negative return makes sd-bus answer the caller with an error, and nothing is queued.
    if (r < 0) return r;
    Command command{Command::kSeekBy};
    // Relative and signed: -1000000 us become -48000 frames.
    command.frames = FramesOf(offset);
    Of(userdata).Push(command);
    return sd_bus_reply_method_return(m, "");
  }

  static int SetPosition(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* track = nullptr;
    int64_t position = 0;
    const int r = sd_bus_message_read(m, "ox", &track, &position);
    if (r < 0) return r;
    Mpris& mpris = Of(userdata);
    // As the interface asks: another track's id, or a place outside the
    // track, is ignored.
    const bool inside = position >= 0 && (mpris.track_.lengthUs == 0 || static_cast<uint64_t>(position) <= mpris.track_.lengthUs);
    // The id check drops a late request meant for the song before. With lengthUs 60000000,
    // position 60000000 still counts and 60000001 does not; a length of 0 sets no upper limit. The
    // sign is tested before the cast, which would turn a negative position into a huge one. An
    // ignored request still gets the normal empty reply.
    if (mpris.track_.number > 0 && mpris.TrackId() == track && inside) {
      Command command{Command::kSeekTo};
      command.frames = FramesOf(position);
      mpris.Push(command);
    }
    return sd_bus_reply_method_return(m, "");
  }

  static int Bool(sd_bus_message* reply, int value) { return sd_bus_message_append(reply, "b", value); }
  static int True(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return Bool(reply, 1);
  }
  static int False(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return Bool(reply, 0);
  }
  static int One(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Shared by Rate, MinimumRate, MaximumRate and Volume, which tells clients that neither speed
    // nor volume can be changed.
    return sd_bus_message_append(reply, "d", 1.0);
  }
  static int Identity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "qtnplay");
  }
  static int NoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // The 0 is the element count of the array, so no strings follow it.
    return sd_bus_message_append(reply, "as", 0);
  }
  static int HasTrack(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    return Bool(reply, Of(u).track_.number > 0);
  }
  static int Status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", StatusText(Of(u).status_));
  }
  static int Position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    Mpris& mpris = Of(u);
    // Reads 0 until a position callback is set and a song is known; the callback runs inside
    // Process, on its thread.
    const int64_t position = mpris.positionUs_ && mpris.track_.number > 0 ? static_cast<int64_t>(mpris.positionUs_()) : 0;
    return sd_bus_message_append(reply, "x", position);
  }
  static int Metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    const Mpris& mpris = Of(u);
    const Mpris::Track& track = mpris.track_;
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    // With no song the dictionary is closed empty, which is still a valid reply.
    if (r < 0 || track.number == 0) return r < 0 ? r : sd_bus_message_close_container(reply);
    const std::string id = mpris.TrackId();
    const int64_t length = static_cast<int64_t>(track.lengthUs);
    const int32_t number = track.number;
    r = AppendEntry(reply, "mpris:trackid", 'o', id.c_str());
    // A play without end has length 0, and the entry is left out rather than announcing a song of
    // no length.
    if (r >= 0 && length > 0) r = AppendEntry(reply, "mpris:length", 'x', &length);
    if (r >= 0) r = AppendEntry(reply, "xesam:title", 's', track.title.c_str());
    if (r >= 0 && !track.comment.empty()) r = AppendList(reply, "xesam:comment", track.comment);
    if (r >= 0) r = AppendEntry(reply, "xesam:url", 's', track.url.c_str());
    if (r >= 0) r = AppendEntry(reply, "xesam:trackNumber", 'i', &number);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
};

namespace {

using H = MprisHandlers;
// Properties with this flag are the ones SetTrack and SetStatus may name: sd-bus refuses to
// announce a change to one marked constant.
constexpr uint64_t kChanges = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

const sd_bus_vtable kRootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", H::Raise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", H::Quit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", H::True, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", H::False, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", H::False, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", H::Identity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", H::NoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", H::NoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kPlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", H::Next, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", H::Previous, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", H::Pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", H::PlayPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", H::Stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", H::Play, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", H::Seek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", H::SetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", H::OpenUri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", H::Status, 0, kChanges),
    SD_BUS_PROPERTY("Rate", "d", H::One, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", H::Metadata, 0, kChanges),
    SD_BUS_PROPERTY("Volume", "d", H::One, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // Changes all the time: read when asked, never signalled (Seeked tells jumps).
    SD_BUS_PROPERTY("Position", "x", H::Position, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", H::One, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", H::One, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoNext", "b", H::True, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoPrevious", "b", H::True, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPlay", "b", H::HasTrack, 0, kChanges),
    SD_BUS_PROPERTY("CanPause", "b", H::HasTrack, 0, kChanges),
    SD_BUS_PROPERTY("CanSeek", "b", H::HasTrack, 0, kChanges),
    SD_BUS_PROPERTY("CanControl", "b", H::True, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

}  // namespace

bool Mpris::Open() {
  // Calling again on an open connection keeps it, with its registered objects and queued commands.
  if (bus_ != nullptr) return true;
  if (sd_bus_open_user(&bus_) < 0) {
    bus_ = nullptr;
    return false;
  }
  // The objects go in before the name is requested, so that a client that sees the name finds them
  // there.
  int r = sd_bus_add_object_vtable(bus_, &rootSlot_, kPath, kRootInterface, kRootTable, this);
  if (r >= 0) r = sd_bus_add_object_vtable(bus_, &playerSlot_, kPath, kPlayerInterface, kPlayerTable, this);
  if (r >= 0) {
    // Without a queue flag, a name already owned fails at once with -EEXIST. Process 4242 would
    // then ask for org.mpris.MediaPlayer2.qtnplay.instance4242.
    r = sd_bus_request_name(bus_, kName, 0);
    // A second player takes a name of its own, as the interface suggests.
    if (r == -EEXIST) r = sd_bus_request_name(bus_, (std::string(kName) + ".instance" + std::to_string(getpid())).c_str(), 0);
  }
  if (r < 0) Close();
  // Close has set bus_ back to null if any step failed, so this one test covers them.
  return bus_ != nullptr;
}

void Mpris::Close() {
  // The unref calls return null and accept null, so Close can run again, as it does from the
  // destructor after a dropped bus. Requests not yet taken are discarded; track_ and status_ stay.
  rootSlot_ = sd_bus_slot_unref(rootSlot_);
  playerSlot_ = sd_bus_slot_unref(playerSlot_);
  if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
  pending_.clear();
}

// A bus that failed is dropped quietly; the songs play on.
void Mpris::Drop() { Close(); }

int Mpris::Fd() const { return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1; }

short Mpris::Events() const {
  const int events = bus_ != nullptr ? sd_bus_get_events(bus_) : 0;
  // A negative value is an error code, not an event mask, and becomes 0.
  return static_cast<short>(events > 0 ? events : 0);
}

int Mpris::TimeoutMs() const {
  uint64_t until = UINT64_MAX;
  // sd-bus gives an absolute time on the monotonic clock, with UINT64_MAX for none, so it has to
  // be compared with that same clock.
  if (bus_ == nullptr || sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  // Rounds up, since rounding down would wake the loop early and have it spin on a wait of 0: 1500
  // us left give 2499 / 1000 = 2 ms. The cap of 1000000 ms keeps the result within an int.
  return until <= nowUs ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 1000000));
}

void Mpris::Process() {
  if (bus_ == nullptr) return;
  int r;
  // A positive result means that something was handled and more may be waiting, 0 that there is
  // nothing left to do now. The handlers, and so Push, run inside this call.
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (r < 0) Drop();
}

std::optional<Command> Mpris::NextCommand() {
  if (pending_.empty()) return std::nullopt;
  const Command command = pending_.front();
  pending_.pop_front();
  return command;
}

// Built from the place in the list, so SetPosition can tell songs apart by it; place 3 gives
// /org/qtnplay/track/3.
std::string Mpris::TrackId() const { return "/org/qtnplay/track/" + std::to_string(track_.number); }

void Mpris::SetTrack(const Track& track) {
  track_ = track;
  if (bus_ == nullptr) return;
  // sd-bus calls the getters to fill in the new values, so track_ must be assigned by now. The
  // Can... properties go along because they depend on whether there is a song.
  sd_bus_emit_properties_changed(bus_, kPath, kPlayerInterface, "Metadata", "CanPlay", "CanPause", "CanSeek", nullptr);
}

void Mpris::SetStatus(Status status) {
  // Repeated calls with the same status send nothing, so a caller may report it as often as it
  // likes.
  if (status == status_) return;
  status_ = status;
  if (bus_ != nullptr) sd_bus_emit_properties_changed(bus_, kPath, kPlayerInterface, "PlaybackStatus", nullptr);
}

void Mpris::Seeked() {
  if (bus_ == nullptr || !positionUs_) return;
  // The callback is read here, so the jump must already show in it when Seeked is called.
  sd_bus_emit_signal(bus_, kPath, kPlayerInterface, "Seeked", "x", static_cast<int64_t>(positionUs_()));
}
