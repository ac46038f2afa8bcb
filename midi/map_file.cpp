/*
 * Applies JSON text to a MapTable in place, section by section: programs, then drums, then
 * controllers. Each object is first checked for unknown members, then its values are read through
 * range-checking helpers that build the path of the member, such as programs[0].envelope.attack,
 * for the error message. Members are optional apart from an entry's "from", and the first error
 * ends the work with a MapError. Changes made before an error stay in the table.
 */
#include "midi/map_file.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace midi {
namespace {

using nlohmann::json;

// Serves the objects whose members are listed in place; the overload below takes the lists that
// Members builds. The object test comes first, so callers may look members up afterwards without
// testing the type again.
void OnlyMembers(const json& object, const std::string& where, std::initializer_list<const char*> allowed) {
  if (!object.is_object()) throw MapError(where + " must be an object");
  for (const auto& [name, value] : object.items()) {
    bool known = false;
    for (const char* candidate : allowed) known = known || name == candidate;
    if (!known) throw MapError("unknown member \"" + name + "\" in " + where);
  }
}

// The parser stores a whole number without a minus sign as unsigned, so for slide steps 40 takes
// the first branch and -40 the second. Numbers written with a fraction or exponent, 1.0 included,
// are neither and are refused. The range is settled before the value is narrowed to int.
int IntegerIn(const json& value, const std::string& where, int low, int high) {
  // An unsigned number is read as such: read as signed, 2^64 - 5 would pass as -5.
  const bool inRange = value.is_number_unsigned()
                           ? value.get<unsigned long long>() <= static_cast<unsigned long long>(std::max(high, 0)) &&
                                 low <= static_cast<long long>(value.get<unsigned long long>())
                           : value.is_number_integer() && value.get<long long>() >= low && value.get<long long>() <= high;
  if (!inRange)
    throw MapError(where + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value.get<int>();
}

// Strict: 0, 1 and null are refused, not converted.
bool BooleanOf(const json& value, const std::string& where) {
  if (!value.is_boolean()) throw MapError(where + " must be true or false");
  return value.get<bool>();
}

// The contains test is needed because indexing a const object by a missing name is undefined. The
// cast to T does not check anything, so low and high must lie within what the field can hold.
template <typename T>
void SetInteger(const json& object, const char* name, const std::string& where, int low, int high, T& field) {
  if (object.contains(name)) field = static_cast<T>(IntegerIn(object[name], where + "." + name, low, high));
}

// Changes only the members present, so a map can alter the length of a sweep and keep its ends.
void ApplySweep(const json& object, const std::string& where, Sweep& sweep) {
  OnlyMembers(object, where, {"from", "to", "rows", "oscillate"});
  SetInteger(object, "from", where, 0, 255, sweep.from);
  SetInteger(object, "to", where, 0, 255, sweep.to);
  SetInteger(object, "rows", where, 0, 65535, sweep.rows);
  if (object.contains("oscillate")) sweep.oscillate = BooleanOf(object["oscillate"], where + ".oscillate");
}

// The members a program's patch and a drum key's share, and which of them
// `object` may hold besides `extra`.
constexpr std::initializer_list<const char*> kPatchMembers = {
    "waveform", "pulse", "noise", "envelope", "pulseSweep", "cutoffSweep", "vibrato", "slide"};

// Does not check the names in `object` itself, because each caller allows different extra members;
// callers run OnlyMembers with Members(...) first. The nested objects are checked here.
void ApplyPatch(const json& object, const std::string& where, Patch& patch) {
  SetInteger(object, "waveform", where, 0, 255, patch.waveform);
  SetInteger(object, "pulse", where, 0, 255, patch.pulseWidth);
  if (object.contains("noise")) patch.noise = BooleanOf(object["noise"], where + ".noise");
  if (object.contains("envelope")) {
    const json& e = object["envelope"];
    const std::string at = where + ".envelope";
    OnlyMembers(e, at, {"attack", "decay", "sustain", "release"});
    SetInteger(e, "attack", at, 0, 65535, patch.envelope.attack);
    SetInteger(e, "decay", at, 0, 65535, patch.envelope.decay);
    SetInteger(e, "sustain", at, 0, 255, patch.envelope.sustain);
    SetInteger(e, "release", at, 0, 65535, patch.envelope.release);
  }
  if (object.contains("pulseSweep")) ApplySweep(object["pulseSweep"], where + ".pulseSweep", patch.pulseSweep);
  if (object.contains("cutoffSweep")) ApplySweep(object["cutoffSweep"], where + ".cutoffSweep", patch.cutoffSweep);
  if (object.contains("vibrato")) {
    const json& v = object["vibrato"];
    const std::string at = where + ".vibrato";
    OnlyMembers(v, at, {"depth", "rate", "delay"});
    SetInteger(v, "depth", at, 0, 255, patch.vibrato.depth);
    // The rate is a period in rows that VibratoOffset divides by, hence the lower limit of 1. A
    // vibrato is turned off with a depth of 0.
    SetInteger(v, "rate", at, 1, 255, patch.vibrato.rate);
    SetInteger(v, "delay", at, 0, 65535, patch.vibrato.delay);
  }
  if (object.contains("slide")) {
    const json& v = object["slide"];
    const std::string at = where + ".slide";
    OnlyMembers(v, at, {"steps", "rows"});
    // The limits are the whole span of the eleven-bit pitch step, so a slide can start at either
    // end of the range.
    SetInteger(v, "steps", at, -2047, 2047, patch.slide.steps);
    SetInteger(v, "rows", at, 0, 65535, patch.slide.rows);
  }
}

// Joins the shared names and the caller's extras for one OnlyMembers call. The vector holds bare
// pointers, which stay valid because the names passed are string literals.
std::vector<const char*> Members(std::initializer_list<const char*> extra) {
  std::vector<const char*> all(kPatchMembers);
  all.insert(all.end(), extra);
  return all;
}

void OnlyMembers(const json& object, const std::string& where, const std::vector<const char*>& allowed) {
  if (!object.is_object()) throw MapError(where + " must be an object");
  for (const auto& item : object.items()) {
    const std::string& name = item.key();
    // The comparison is between a std::string and a C string, so it goes by content and not by
    // pointer.
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char* c) { return name == c; }) == allowed.end())
      throw MapError("unknown member \"" + name + "\" in " + where);
  }
}

}  // namespace

void ApplyMap(const std::string& text, MapTable& table) {
  // The parser takes a NUL byte for the end of the text and would pass
  // over whatever follows it.
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    throw MapError("a NUL byte at byte " + std::to_string(nul) + ", which JSON text may not hold");
  // With exceptions turned off the parser returns a discarded value for bad text, which becomes a
  // MapError like the other refusals.
  json map = json::parse(text, nullptr, false);
  if (map.is_discarded()) throw MapError("not valid JSON");
  OnlyMembers(map, "the map", {"programs", "drums", "controllers"});
  if (map.contains("programs")) {
    const json& entries = map["programs"];
    if (!entries.is_array()) throw MapError("programs must be an array");
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string where = "programs[" + std::to_string(i) + "]";
      OnlyMembers(entries[i], where, Members({"from", "to", "arpeggio"}));
      if (!entries[i].contains("from")) throw MapError(where + " needs \"from\"");
      int from = IntegerIn(entries[i]["from"], where + ".from", 0, kPrograms - 1);
      // The lower limit is `from`, so a reversed range is refused; without "to" the entry covers
      // one program.
      int to = entries[i].contains("to") ? IntegerIn(entries[i]["to"], where + ".to", from, kPrograms - 1) : from;
      // The entry works on a copy of program `from`'s patch, and the finished copy goes to the
      // whole range. Members left out therefore take that program's values throughout: on the
      // default map, an entry from 0 to 15 without "pulse" gives programs 8 to 15 the width 96 of
      // program 0.
      Patch patch = table.programs[from];
      ApplyPatch(entries[i], where, patch);
      SetInteger(entries[i], "arpeggio", where, 0, 255, patch.arpeggioRows);
      for (int p = from; p <= to; ++p) table.programs[p] = patch;
    }
  }
  if (map.contains("drums")) {
    const json& drums = map["drums"];
    OnlyMembers(drums, "drums", Members({"transpose", "kit"}));
    // Each drum key is changed from its own patch, and before the kit is read, so that kit entries
    // start from the common drum sound.
    for (Patch& drum : table.drums) ApplyPatch(drums, "drums", drum);
    if (drums.contains("transpose")) table.drumTranspose = IntegerIn(drums["transpose"], "drums.transpose", -127, 127);
    if (drums.contains("kit")) {
      // Each entry is a range of drum keys with their own sound.
      const json& kit = drums["kit"];
      if (!kit.is_array()) throw MapError("drums.kit must be an array");
      for (size_t i = 0; i < kit.size(); ++i) {
        const std::string where = "drums.kit[" + std::to_string(i) + "]";
        OnlyMembers(kit[i], where, Members({"from", "to", "pitch"}));
        if (!kit[i].contains("from")) throw MapError(where + " needs \"from\"");
        int from = IntegerIn(kit[i]["from"], where + ".from", 0, kPrograms - 1);
        int to = kit[i].contains("to") ? IntegerIn(kit[i]["to"], where + ".to", from, kPrograms - 1) : from;
        // As with programs, the patch of key `from` is the base for the whole range.
        Patch patch = table.drums[from];
        ApplyPatch(kit[i], where, patch);
        // A pitch of -1 means none: Mapper::Row then moves the key by drumTranspose. Null is how a
        // later entry takes back the pitch an earlier one fixed.
        if (kit[i].contains("pitch"))
          patch.pitch = kit[i]["pitch"].is_null() ? -1 : static_cast<int8_t>(IntegerIn(kit[i]["pitch"], where + ".pitch", 0, 127));
        for (int k = from; k <= to; ++k) table.drums[k] = patch;
      }
    }
  }
  if (map.contains("controllers")) {
    const json& controllers = map["controllers"];
    OnlyMembers(controllers, "controllers", {"volume", "expression", "pan", "cutoff", "sustain", "loop"});
    // A name left out keeps its number, while null stores kNoController. Two names may be given
    // the same number; the order of the tests in Mapper::Controller then decides, with volume
    // first.
    auto set = [&](const char* name, int& number) {
      if (!controllers.contains(name)) return;
      const json& value = controllers[name];
      number = value.is_null() ? kNoController : IntegerIn(value, std::string("controllers.") + name, 0, 127);
    };
    set("volume", table.volumeController);
    set("expression", table.expressionController);
    set("pan", table.panController);
    set("cutoff", table.cutoffController);
    set("sustain", table.sustainController);
    set("loop", table.loopController);
  }
}

}  // namespace midi
