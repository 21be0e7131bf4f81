#pragma once

#include <QString>

namespace diskferry {

// The most times a failed request of a copy run may be tried again.
inline constexpr int kMaxRetries = 100;
// The most items a copy run may have in progress at once.
inline constexpr int kMaxParallel = 16;

// The program's configuration, read once from an INI file. Only sign-ins are written back into it
// (config/settings_writer.h): by diskferry copy a refresh token of the file's that the service rotated,
// by diskferry sign-in --device its sign-in when the session has no Secret Service.
// Every value is optional here; an action that needs a missing one reports missingMessage().
struct Settings {
  QString filePath;
  bool fileFound = false;

  QString apiBase;                // [disk] api_base, without a closing slash
  QString authorizationEndpoint;  // [oauth] authorization_endpoint
  QString tokenEndpoint;          // [oauth] token_endpoint
  QString deviceCodeEndpoint;     // [oauth] device_code_endpoint (optional: the authorization endpoint's
                                  // origin with /device/code)
  QString clientId;               // [oauth] client_id
  QString clientSecret;           // [oauth] client_secret
  QString redirectUri;            // [oauth] redirect_uri
  QString accessToken;            // [oauth] access_token (optional preset)
  QString refreshToken;           // [oauth] refresh_token (optional preset)
  QString accessTokenExpiry;      // [oauth] access_token_expiry (optional preset, ISO 8601)
  QString caFile;                 // [tls] ca_file (optional, trusted beside the system's roots)
  QString codepage;               // [list] codepage (optional, default UTF-8)
  // The window's Start: skip a file whose remote copy has its size and SHA-256 ([copy]
  // skip_identical, true or false, default false), and try a failed request again up to this many
  // times ([copy] retries, 0 to 100, default 0).
  bool skipIdentical = false;
  int retries = 0;
  // Take a folder level that the run has listed or created as there for its later items ([copy]
  // trust_ensured_folders, true or false, default false), and have up to this many items in
  // progress at once ([copy] parallel, 1 to 16, default 1: one after the other).
  bool trustEnsuredFolders = false;
  int parallel = 1;
  // One file after the other, ask the next files' folder listings and upload links while an upload
  // moves ([copy] read_ahead, true or false, default true); the requests stay the same.
  bool readAhead = true;
  // Check every file sent on the disk, and fail one not there as it was sent ([copy] verify, true or
  // false, default false).
  bool verify = false;
  // Why a value of the file cannot be used, naming the key; empty when every value can.
  QString badValue;

  // $XDG_CONFIG_HOME/diskferry/diskferry.ini, by default ~/.config/diskferry/diskferry.ini.
  static QString defaultFilePath();
  static Settings load(const QString& path = defaultFilePath());

  // A Russian message naming the file and the key ("disk/api_base") that an action lacks.
  QString missingMessage(const QString& key) const;
  // A Russian message naming the file, the key and the value that cannot be used.
  QString badValueMessage(const QString& key, const QString& value) const;
};

}  // namespace diskferry
