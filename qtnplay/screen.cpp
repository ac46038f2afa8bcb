#include "screen.h"

#include <curses.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace {

// How each part of the block looks. A row is kept as text with a style mark
// (a private-use character, which Printable never lets through) where the
// style changes, so that comparing two rows compares their looks too.
enum Style : wchar_t { kPlain, kPlace, kName, kTime, kBar, kMuted, kState, kDim, kKey, kStyles };
constexpr wchar_t kStyleMark = 0xE000;

constexpr int kMeterColumns = 19;  // "8 mute [==========]"
constexpr int kMeterGap = 2;
constexpr int kMeterBar = 10;
constexpr int kMeterNote = 4;      // NoteName's widest
constexpr int kMeterLabel = 8;     // "8 mute [" before the bar, "]" after it
constexpr uint64_t kScrollMs = 200;  // a long comment moves five characters a second
constexpr int kCommentGap = 5;       // columns between its end and its start again
constexpr int kMinBar = 4;           // a progress bar narrower than this is left out
constexpr int kEscapeDelayMs = 25;   // a lone Escape is Escape after this long

const char* const kKeyList[][2] = {
    {"Space", "pause"},  {"Left/Right", "1 s"}, {"Down/Up", "10 s"},   {"n/Enter", "next"},      {"p", "previous"},
    {"1-8", "mute voice"}, {"Backspace", "fold"}, {"q/Esc", "quit"}, {"?", "hide this list"},
};

attr_t Attributes(Style style, bool colour) {
  auto pair = [colour](short p) -> attr_t { return colour ? COLOR_PAIR(p) : A_NORMAL; };
  switch (style) {
    case kPlace: return pair(kPlace);
    case kName: return A_BOLD | pair(kName);
    case kTime: return pair(kTime);
    case kBar: return pair(kBar);
    case kMuted: return A_BOLD | pair(kMuted);
    case kState: return A_REVERSE;
    case kDim: return A_DIM;
    case kKey: return A_BOLD;
    default: return A_NORMAL;
  }
}

// Composes one row left to right, never past the width, so nothing wraps.
class Row {
 public:
  Row(std::wstring& text, int width) : text_(text), width_(width) { text_.clear(); }
  void Put(std::wstring_view text, Style style = kPlain) {
    if (style != kPlain) Mark(style);
    for (wchar_t c : text) {
      const int width = c < 0x7F ? 1 : wcwidth(c);
      if (x_ + width > width_) break;
      text_ += c;
      x_ += width;
    }
    if (style != kPlain) Mark(kPlain);
  }
  void Put(std::string_view ascii, Style style = kPlain) {
    if (style != kPlain) Mark(style);
    for (char c : ascii) {
      if (x_ >= width_) break;
      text_ += static_cast<wchar_t>(c);
      ++x_;
    }
    if (style != kPlain) Mark(kPlain);
  }
  // `count` times `c`.
  void Fill(char c, int count, Style style = kPlain) {
    if (style != kPlain) Mark(style);
    for (; count > 0 && x_ < width_; --count, ++x_) text_ += static_cast<wchar_t>(c);
    if (style != kPlain) Mark(kPlain);
  }
  int Left() const { return width_ - x_; }

 private:
  void Mark(Style style) { text_ += static_cast<wchar_t>(kStyleMark + style); }

  std::wstring& text_;
  int width_;
  int x_ = 0;
};

// Where the song is within its own rows: past the end, the loop section
// comes round again (for --forever, whose play has no total).
uint64_t PlaceInSong(const StatusView& view) {
  if (view.position <= view.toEnd || view.loopFrames == 0) return std::min(view.position, view.toEnd);
  return view.toEnd - view.loopFrames + (view.position - view.toEnd) % view.loopFrames;
}

void PutBar(Row& row, uint64_t part, uint64_t whole, int width) {
  const int filled =
      whole == 0 ? 0 : static_cast<int>(std::min<uint64_t>(width, part * static_cast<uint64_t>(width) / whole));
  row.Put("[");
  row.Fill('=', filled, kBar);
  row.Fill(' ', width - filled);
  row.Put("]");
}

// ncurses puts the terminal's keypad into the mode that sends the arrows'
// codes only on a read; until then an arrow comes as ESC [ C, which would
// read as Escape and a key after it. A read now, its key (if one was typed
// already) put back, puts it into that mode before the first key.
void KeypadNow() {
  const int key = getch();
  if (key != ERR) ungetch(key);
}

}  // namespace

bool Screen::Open(bool colour) {
  ::screen* opened = newterm(nullptr, stdout, stdin);
  if (opened == nullptr) return false;
  // Without cursor addressing (a dumb terminal) the block cannot redraw in place.
  const char* cursorAddress = tigetstr("cup");
  if (cursorAddress == nullptr || cursorAddress == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(opened);
    return false;
  }
  screen_ = opened;
  cbreak();  // Ctrl+C stays a signal
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  curs_set(0);
  set_escdelay(kEscapeDelayMs);
  typeahead(-1);  // no look at the keyboard before each update: keys are read anyway
  colour_ = colour && has_colors();
  if (colour_) {
    start_color();
    use_default_colors();
    init_pair(kPlace, COLOR_YELLOW, -1);
    init_pair(kName, COLOR_CYAN, -1);
    init_pair(kTime, COLOR_YELLOW, -1);
    init_pair(kBar, COLOR_GREEN, -1);
    init_pair(kMuted, COLOR_RED, -1);
  }
  // Until it has once been resumed, ncurses sends the terminal every cursor
  // move on its own; after this pair each update leaves in one write.
  refresh();
  endwin();
  refresh();
  KeypadNow();
  return true;
}

void Screen::Close() {
  if (screen_ == nullptr) return;
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
}

void Screen::Suspend() {
  if (screen_ != nullptr) endwin();
}

void Screen::Resume() {
  if (screen_ == nullptr) return;
  shownWidth_ = -1;
  stale_ = true;
  clearok(curscr, TRUE);
  refresh();
  KeypadNow();
}

std::optional<Command> Screen::NextCommand() {
  const int key = getch();
  switch (key) {
    case ERR: return std::nullopt;
    case ' ': return Command{Command::kPause};
    case KEY_LEFT: return Command{Command::kSeek, -1};
    case KEY_RIGHT: return Command{Command::kSeek, 1};
    case KEY_DOWN: return Command{Command::kSeek, -10};
    case KEY_UP: return Command{Command::kSeek, 10};
    case 'n': case 'N': case '\n': case '\r': case KEY_ENTER: return Command{Command::kNext};
    case 'p': case 'P': return Command{Command::kPrevious};
    case KEY_BACKSPACE: case 127: case 8: return Command{Command::kFold};
    case 'q': case 'Q': case 27: return Command{Command::kQuit};
    case '?': return Command{Command::kKeyList};
    default:
      if (key >= '1' && key <= '8') return Command{Command::kMute, key - '1'};
      return Command{};  // also KEY_RESIZE: the next draw fits the new size
  }
}

void Screen::Compose(const StatusView& view, uint64_t clockMs, int width) {
  // Room for every row the block can have, so that a Row's text stays put.
  rows_.reserve(QTN_MAX_VOICES + 16);
  size_t used = 0;
  auto next = [&]() -> Row {
    if (used == rows_.size()) rows_.emplace_back();
    return Row(rows_[used++], width);
  };

  {  // Place in the list, name, state.
    Row row = next();
    row.Put(std::to_string(view.place) + "/" + std::to_string(view.count) + "  ", kPlace);
    const std::string state = std::string(view.paused ? "  paused" : "") + (view.fold ? "  fold" : "") +
                              (view.activity.empty() ? "" : "  " + view.activity);
    row.Put(Fit(view.name, row.Left() - static_cast<int>(state.size())), kName);
    row.Put(state, kState);
  }
  {  // The comment, scrolling when longer than the width.
    Row row = next();
    const std::wstring_view comment = view.comment;
    if (commentColumns_ <= width) {
      row.Put(comment);
    } else {
      // Round and round: the comment from some character on, a gap, the
      // comment from its start.
      const size_t start = static_cast<size_t>(clockMs / kScrollMs % (comment.size() + kCommentGap));
      if (start < comment.size()) {
        row.Put(comment.substr(start));
        row.Fill(' ', kCommentGap);
      } else {
        row.Fill(' ', static_cast<int>(comment.size() + kCommentGap - start));
      }
      row.Put(comment);
    }
  }
  {  // Elapsed / total, a progress bar, the row.
    Row row = next();
    const std::string round = view.total == 0 ? LoopRound(view.position, view.toEnd, view.loopFrames) : "";
    const std::string times = ClockTime(view.position) + round + " / " + view.length + " ";
    const std::string rows = " row " + std::to_string(view.row) + "/" + std::to_string(view.rows);
    row.Put(times, kTime);
    // The length's parts where they leave the bar some room.
    const int spare = row.Left() - 2 - static_cast<int>(rows.size());
    if (!view.parts.empty() && spare - static_cast<int>(view.parts.size()) - 1 >= kMinBar) {
      row.Put(view.parts + " ", kTime);
    }
    const int bar = row.Left() - 2 - static_cast<int>(rows.size());
    if (bar >= kMinBar) {
      if (view.total != 0) {
        PutBar(row, view.position, view.total, bar);
      } else {
        PutBar(row, PlaceInSong(view), view.toEnd, bar);
      }
    }
    row.Put(rows);
  }
  {  // One meter per voice, as many to a row as fit.
    const int perRow = std::max(1, (width + kMeterGap) / (kMeterColumns + kMeterGap));
    const int bar = perRow == 1 ? std::clamp(width - kMeterLabel - 1, 1, kMeterBar) : kMeterBar;
    for (unsigned v = 0; v < view.voices;) {
      Row row = next();
      for (int k = 0; k < perRow && v < view.voices; ++k, ++v) {
        const qtn_voice_state& voice = view.voice[v];
        if (k > 0) row.Put(std::string(kMeterGap, ' '));
        const std::string note = NoteName(voice);
        row.Put(std::to_string(v + 1) + " ");
        row.Put(note, voice.muted ? kMuted : kPlain);
        row.Put(std::string(static_cast<size_t>(kMeterNote) - note.size(), ' ') + " ");
        PutBar(row, voice.volume, 255, bar);
      }
    }
  }
  next();  // a blank row
  if (!view.notice.empty()) {
    Row row = next();
    row.Put(L"skipped " + view.notice, kMuted);
  }
  if (!keyList_) {
    next().Put("? keys", kDim);
  } else {
    // The list flows into as many rows as the width needs.
    std::optional<Row> row;
    for (const auto& [key, effect] : kKeyList) {
      const int size = static_cast<int>(std::string_view(key).size() + 1 + std::string_view(effect).size());
      if (!row || row->Left() < size + 3) {
        row.emplace(next());
      } else {
        row->Put("   ");
      }
      row->Put(key, kKey);
      row->Put(std::string(" ") + effect);
    }
  }
  for (size_t y = used; y < rows_.size(); ++y) rows_[y].clear();
}

bool Screen::SameAsShown(const StatusView& view, uint64_t scrollStep) const {
  const StatusView& shown = shownView_;
  // The song's own fields, which change only with the song; then the sound's.
  if (view.place != shown.place || view.count != shown.count || view.total != shown.total || view.length != shown.length ||
      view.parts != shown.parts ||
      view.voices != shown.voices || view.name != shown.name || view.comment != shown.comment ||
      view.notice != shown.notice || view.activity != shown.activity) {
    return false;
  }
  return view.position == shown.position && view.row == shown.row && view.paused == shown.paused &&
         view.fold == shown.fold && scrollStep == shownScroll_ &&
         std::memcmp(view.voice, shown.voice, sizeof view.voice) == 0;
}

void Screen::Draw(const StatusView& view, uint64_t clockMs) {
  const int width = COLS;
  const int height = LINES;
  if (width != shownWidth_ || height != shownHeight_) {
    // A new size: every row is drawn again (a lone unused mark matches no row).
    shown_.assign(static_cast<size_t>(height), std::wstring(1, kStyleMark + kStyles));
    shownWidth_ = width;
    shownHeight_ = height;
    stale_ = true;
  }
  if (view.comment != shownView_.comment) commentColumns_ = Columns(view.comment);
  // The sound moves on a buffer at a time, so most calls find nothing new.
  // A long comment scrolls with the redraws each new buffer brings; only
  // while the sound stands still does its scrolling redraw by itself.
  const bool scrolls = commentColumns_ > width;
  const uint64_t scrollStep = scrolls && view.paused ? clockMs / kScrollMs : shownScroll_;
  if (!stale_ && SameAsShown(view, scrollStep)) return;
  stale_ = false;
  shownView_ = view;
  shownScroll_ = scrollStep;
  Compose(view, clockMs, width);
  bool changed = false;
  for (int y = 0; y < height; ++y) {
    static const std::wstring kEmpty;
    const std::wstring& row = static_cast<size_t>(y) < rows_.size() ? rows_[static_cast<size_t>(y)] : kEmpty;
    std::wstring& shown = shown_[static_cast<size_t>(y)];
    if (row == shown) continue;
    changed = true;
    move(y, 0);
    clrtoeol();
    // Runs of text between style marks, each in its style.
    size_t start = 0;
    while (start < row.size()) {
      size_t end = start;
      while (end < row.size() && (row[end] < kStyleMark || row[end] >= kStyleMark + kStyles)) ++end;
      if (end > start) addnwstr(row.data() + start, static_cast<int>(end - start));
      if (end < row.size()) attrset(Attributes(static_cast<Style>(row[end] - kStyleMark), colour_));
      start = end + 1;
    }
    attrset(A_NORMAL);
    shown = row;
  }
  if (changed) refresh();
}
