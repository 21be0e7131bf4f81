/*
 * Turns the counts that the header's inline methods gather into one JSON object for the stats
 * endpoint. Each map becomes a nested object, and the number of pending faults comes from the
 * caller because it is not kept here.
 */
#include "stats.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <initializer_list>

namespace diskferry::emulator {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Every known name is written, also at zero, so that a reader need not guess a missing one.
void counters(JsonWriter& json, const char* name, const std::map<std::string, std::uint64_t>& values,
              std::initializer_list<const char*> known) {
  json.Key(name);
  json.StartObject();
  std::map<std::string, std::uint64_t> all;
  // Seeding before the overlay lets real counts win, and a name outside the known list is still
  // written. With {"upload": 3} and the known names api, upload and control, the result is api 0,
  // control 0, upload 3, in the map's sorted order.
  for (const char* key : known) all[key] = 0;
  for (const auto& [key, value] : values) all[key] = value;
  for (const auto& [key, value] : all) {
    json.Key(key.c_str());
    json.Uint64(value);
  }
  json.EndObject();
}

}  // namespace

std::string Stats::json(std::size_t faultsPending) const {
  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  counters(json, "tls_handshakes", m_handshakes, {"api", "upload", "control"});
  counters(json, "tls_resumed", m_resumed, {"api", "upload", "control"});
  // A handshake that failed never reached a request, so it can only be counted by port and no
  // "control" name is seeded.
  counters(json, "tls_failures", m_handshakeFailures, {"api", "upload"});
  counters(json, "requests", m_requests,
           {"list", "create_folder", "set_properties", "upload_link", "upload", "operation", "authorize", "consent",
            "token", "device_code", "device_page", "device_entry", "control", "other"});
  counters(json, "connections_closed", m_closed, {"api", "upload", "control"});
  json.Key("faults_pending");
  json.Uint64(faultsPending);
  json.EndObject();
  return text.GetString();
}

}  // namespace diskferry::emulator
