#include "midi/map_file.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace midi {
namespace {

using nlohmann::json;

void OnlyMembers(const json& object, const std::string& where, std::initializer_list<const char*> allowed) {
  if (!object.is_object()) throw MapError(where + " must be an object");
  for (const auto& [name, value] : object.items()) {
    bool known = false;
    for (const char* candidate : allowed) known = known || name == candidate;
    if (!known) throw MapError("unknown member \"" + name + "\" in " + where);
  }
}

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

void ApplyPatch(const json& object, const std::string& where, Patch& patch) {
  if (object.contains("waveform")) patch.waveform = static_cast<uint8_t>(IntegerIn(object["waveform"], where + ".waveform", 0, 255));
  if (object.contains("pulse")) patch.pulseWidth = static_cast<uint8_t>(IntegerIn(object["pulse"], where + ".pulse", 0, 255));
  if (object.contains("noise")) {
    if (!object["noise"].is_boolean()) throw MapError(where + ".noise must be true or false");
    patch.noise = object["noise"].get<bool>();
  }
}

}  // namespace

void ApplyMap(const std::string& text, MapTable& table) {
  // The parser takes a NUL byte for the end of the text and would pass
  // over whatever follows it.
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    throw MapError("a NUL byte at byte " + std::to_string(nul) + ", which JSON text may not hold");
  json map = json::parse(text, nullptr, false);
  if (map.is_discarded()) throw MapError("not valid JSON");
  OnlyMembers(map, "the map", {"programs", "drums", "controllers"});
  if (map.contains("programs")) {
    const json& entries = map["programs"];
    if (!entries.is_array()) throw MapError("programs must be an array");
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string where = "programs[" + std::to_string(i) + "]";
      OnlyMembers(entries[i], where, {"from", "to", "waveform", "pulse", "noise"});
      if (!entries[i].contains("from")) throw MapError(where + " needs \"from\"");
      int from = IntegerIn(entries[i]["from"], where + ".from", 0, kPrograms - 1);
      int to = entries[i].contains("to") ? IntegerIn(entries[i]["to"], where + ".to", from, kPrograms - 1) : from;
      Patch patch = table.programs[from];
      ApplyPatch(entries[i], where, patch);
      for (int p = from; p <= to; ++p) table.programs[p] = patch;
    }
  }
  if (map.contains("drums")) {
    OnlyMembers(map["drums"], "drums", {"waveform", "pulse", "noise", "transpose"});
    ApplyPatch(map["drums"], "drums", table.drums);
    if (map["drums"].contains("transpose"))
      table.drumTranspose = IntegerIn(map["drums"]["transpose"], "drums.transpose", -127, 127);
  }
  if (map.contains("controllers")) {
    const json& controllers = map["controllers"];
    OnlyMembers(controllers, "controllers", {"volume", "expression", "pan", "cutoff", "sustain", "loop"});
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
