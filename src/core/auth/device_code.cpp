#include "auth/device_code.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <initializer_list>

#include "http/bounded_json.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// The device code goes into every poll's form and the user code and address onto the terminal: no
// blank, no control character, nothing outside ASCII, and no longer than a service would send.
constexpr qsizetype kMostDeviceCode = 1024;
constexpr qsizetype kMostUserCode = 64;
constexpr qsizetype kMostAddress = 2048;

bool visibleAscii(const QString& text, qsizetype most) {
  return !text.isEmpty() && text.size() <= most &&
         std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

// A string member that must be there; nothing when it is missing or no string.
std::optional<QString> stringMember(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) return std::nullopt;
  return jsonText(member->value);
}

bool present(const rapidjson::Value& object, const char* name) { return object.FindMember(name) != object.MemberEnd(); }

// A whole number of seconds from 1 to most; nothing for any other value.
std::optional<std::chrono::seconds> secondsMember(const rapidjson::Value& object, const char* name,
                                                  std::chrono::seconds most) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsInt64()) return std::nullopt;
  const std::int64_t value = member->value.GetInt64();
  if (value < 1 || value > most.count()) return std::nullopt;
  return std::chrono::seconds(value);
}

}  // namespace

std::optional<DeviceCode> readDeviceCodeAnswer(const QByteArray& body, QString& problem) {
  rapidjson::Document doc;
  if (!parseBoundedJson(body.constData(), std::size_t(body.size()), doc) || !doc.IsObject()) {
    problem = Said::tr("ответ на запрос кода входа - не объект JSON");
    return std::nullopt;
  }
  const auto refused = [&problem](const char* name) {
    problem = Said::tr("в ответе на запрос кода входа нет годного поля %1").arg(QLatin1String(name));
    return std::nullopt;
  };
  DeviceCode code;
  const std::optional<QString> deviceCode = stringMember(doc, "device_code");
  if (!deviceCode || !visibleAscii(*deviceCode, kMostDeviceCode)) return refused("device_code");
  code.deviceCode = *deviceCode;
  const std::optional<QString> userCode = stringMember(doc, "user_code");
  if (!userCode || !visibleAscii(*userCode, kMostUserCode)) return refused("user_code");
  code.userCode = *userCode;
  // The service's own name first; the standard's when the service's is missing.
  const char* addressName = present(doc, "verification_url") || !present(doc, "verification_uri")
                                ? "verification_url"
                                : "verification_uri";
  const std::optional<QString> address = stringMember(doc, addressName);
  if (!address || !visibleAscii(*address, kMostAddress) ||
      !(address->startsWith(QLatin1String("https://")) || address->startsWith(QLatin1String("http://"))))
    return refused(addressName);
  code.verificationUrl = *address;
  const std::optional<std::chrono::seconds> expiresIn = secondsMember(doc, "expires_in", kMostCodeLifetime);
  if (!expiresIn) return refused("expires_in");
  code.expiresIn = *expiresIn;
  if (present(doc, "interval")) {
    const std::optional<std::chrono::seconds> interval = secondsMember(doc, "interval", kMostPollInterval);
    if (!interval) return refused("interval");
    code.interval = *interval;
  }
  return code;
}

}  // namespace diskferry
