#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/handles.h"

namespace diskferry::test {

struct EmulatorOptions {
  bool autoApprove = false;
  int pageLimit = 20;
  QString clientId = QStringLiteral("0123456789abcdef0123456789abcdef");
  QString clientSecret = QStringLiteral("fedcba9876543210fedcba9876543210");
  QString redirectUri = QStringLiteral("https://localhost/");
  int tokenLifetimeSeconds = 0;      // --token-lifetime; 0 leaves the emulator's default (a year)
  bool rotateRefreshTokens = false;  // --rotate-refresh-tokens
  quint16 uploadPort = 0;            // --upload-port; 0 picks a free one
  QString uploadAddress{};           // --upload-address, e.g. a latency proxy's "https://127.0.0.1:P"
  QStringList extraArguments{};      // any other options, as given
};

// What the token endpoint hands out.
struct TokenSet {
  QString accessToken;
  QString refreshToken;
  qint64 expiresIn = 0;
};

// An answer read by the fixture's own HTTPS client.
struct HttpReply {
  CURLcode curlCode = CURLE_OK;  // CURLE_OK when a whole answer arrived
  long status = 0;
  std::string statusLine;  // without the line break
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any letter case); empty when there is none.
  std::string header(std::string_view name) const;
};

// A diskferry-emulator child process (the path comes from DISKFERRY_EMULATOR) on free loopback ports,
// in a fresh temporary folder holding its storage root, TLS folder, journal and settings file.
// Construction waits (bounded) for the ready line; failures are reported to GoogleTest and leave
// isRunning() false. The destructor ends the process with SIGTERM.
class EmulatorProcess {
 public:
  explicit EmulatorProcess(EmulatorOptions options = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool isRunning() const;
  const EmulatorOptions& options() const { return m_options; }

  QString apiBase() const { return m_apiBase; }        // "https://127.0.0.1:P"
  QString uploadBase() const { return m_uploadBase; }  // "https://127.0.0.1:Q", where it listens
  QString caFile() const { return m_caFile; }
  QString rootDir() const;       // the storage root
  QString settingsFile() const;  // the program's INI file written by --write-settings
  QString journalFile() const;
  QString logFile() const;  // the emulator's stderr

  // The journal: every request's line and header lines as received, each block ended by a blank line.
  QByteArray journal() const;
  // The journal's request blocks, each without its closing blank line.
  QList<QByteArray> journalRequests() const;
  void clearJournal();
  // How many uploads (PUTs to an upload address) the journal holds for one file ("/A/f.txt").
  int uploadCount(const QString& remotePath) const;

  // Adds fault rules (one JSON object or an array; see tools/emulator/faults.h). False, with a test
  // failure, when the emulator refuses them.
  bool addFault(const QString& json);
  void clearFaults();
  // GET /_emulator/stats: tls_handshakes, tls_resumed, tls_failures, requests, connections_closed, faults_pending.
  QJsonObject stats();

  // Signs in without a browser (consent page and token request) and returns a valid access token;
  // empty, with a test failure, when that fails.
  QString obtainToken();
  // The same, with the refresh token and lifetime that came with it.
  TokenSet obtainTokens();
  // The device flow's page as a user on another device fills it in: the code typed and "allow" or
  // "deny" pressed. The page's answer (200 when the code was taken).
  HttpReply enterDeviceCode(const QString& userCode, const QString& decision = QStringLiteral("allow"));
  // POST /_emulator/expire-tokens: every access token issued so far stops working (their refresh
  // tokens still do). Returns how many were still valid.
  int expireTokens();

  // Stops the emulator and starts it again on the same storage, TLS folder and journal (new ports,
  // nothing signed in). False, with a test failure, when it does not come back.
  bool restart();

  // Seeding and checking the storage directly. Remote paths are "/A/B", "A/B" or "disk:/A/B".
  QString localPath(const QString& remotePath) const;
  void createFolder(const QString& remotePath);
  void createFile(const QString& remotePath, const QByteArray& content);  // creates the folders too
  bool exists(const QString& remotePath) const;
  QByteArray readFile(const QString& remotePath) const;

  // A request with the fixture's own client, trusting the emulator's CA, following no redirect. `url`
  // is absolute or a target on the API port ("/v1/disk/resources?path=/"). Ends within 30 seconds.
  HttpReply request(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                    const std::string& body = {}) const;

 private:
  bool start();
  void stop();
  std::string readLog() const;
  HttpReply perform(CURL* handle, const std::string& method, const std::string& url,
                    const std::vector<std::string>& headers, const std::string& body) const;
  HttpReply control(const std::string& method, const std::string& target, const std::string& body = {});

  EmulatorOptions m_options;
  QTemporaryDir m_dir;
  QProcess m_process;
  bool m_ready = false;
  QString m_apiBase;
  QString m_uploadBase;
  QString m_caFile;
  // Control calls reuse one connection, so they add one handshake to the "control" counter at most.
  CurlHandle m_control;
};

}  // namespace diskferry::test
