#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace diskferry {

// The code answer of the device flow: what the user is shown (the code and the address where it is
// entered) and what the token endpoint is polled with, how often and for how long.
struct DeviceCode {
  QString deviceCode;  // sent with every poll; never shown
  QString userCode;
  QString verificationUrl;
  std::chrono::seconds interval{5};
  std::chrono::seconds expiresIn{0};
};

// The bounds the answer's numbers must keep: a poll at least a second apart and at most an hour, a
// code living at most a day (the service's live ten minutes).
inline constexpr std::chrono::seconds kMostPollInterval{3600};
inline constexpr std::chrono::seconds kMostCodeLifetime{86400};

// Reads the code answer: a JSON object whose device_code, user_code and verification_url (the
// standard's verification_uri when that is missing) are strings of visible ASCII (the address an
// http or https one), whose expires_in is a whole number of seconds and whose interval, when given, is
// one too (5 when absent). Other members are passed over. Nothing, with problem naming what is wrong,
// for anything else.
std::optional<DeviceCode> readDeviceCodeAnswer(const QByteArray& body, QString& problem);

}  // namespace diskferry
