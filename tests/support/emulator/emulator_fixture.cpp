/*
 * Runs the emulator as a child process for the tests and gives them ways to talk to it and look
 * behind it. Construction starts the process and waits for its ready line, which supplies the API
 * address, the upload address and the CA file that later requests depend on. HTTP calls go through
 * perform() with libcurl, while remote files and the request journal are read and written directly
 * in a temporary folder shared with the emulator. Problems are mostly reported as non-fatal test
 * failures, so callers still get a value back and should check isRunning() before anything else.
 */
#include "support/emulator/emulator_fixture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <cctype>

namespace diskferry::test {

namespace {

// Applied twice in start(), once to launching the process and once to waiting for its ready line,
// so a start may take up to 60 seconds.
constexpr int kReadyTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 10000;
// A long, because curl_easy_setopt() is variadic and reads this option's argument as one.
constexpr long kRequestTimeoutMs = 30000;

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// full byte count would make libcurl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* reply) {
  static_cast<HttpReply*>(reply)->body.append(data, size * count);
  return size * count;
}

// Keeps the status line and the headers of the last answer (a 100 Continue is dropped by the next one).
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto& reply = *static_cast<HttpReply*>(target);
  // libcurl passes one complete header line per call, line end included. The blank line that
  // closes the headers becomes empty and matches neither branch below.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    reply.statusLine = line;
    reply.headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    // Splits at the first colon, so further colons, as in a Location address, stay in the value. A
    // value of nothing but spaces becomes empty, since erase() then removes up to npos.
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

// Turns "disk:/dest/a.txt", "/dest/a.txt" and "dest/a.txt" alike into "dest/a.txt", and "/" into
// an empty string. The leading slashes have to go because QDir::filePath() returns an absolute
// path unchanged, which would lead localPath() out of the root folder.
QString relativePart(QString remotePath) {
  if (remotePath.startsWith(QLatin1String("disk:"))) remotePath.remove(0, 5);
  while (remotePath.startsWith(QLatin1Char('/'))) remotePath.remove(0, 1);
  return remotePath;
}

// Finds a query parameter and decodes it: with the name "path", "?path=disk%3A%2Fa.txt" gives
// "disk:/a.txt". The leading [?&] keeps "code" from matching inside a longer name such as "xcode".
// A missing parameter and an empty one both satisfy isEmpty().
QString valueAfter(const QString& text, const QString& name) {
  const QRegularExpression pattern(QStringLiteral("[?&]%1=([^&#]*)").arg(QRegularExpression::escape(name)));
  const auto match = pattern.match(text);
  return match.hasMatch() ? QUrl::fromPercentEncoding(match.captured(1).toUtf8()) : QString();
}

// Encodes names and values before joining them, so a '&' or '=' inside a value cannot split a
// pair: "a&b" is sent as "a%26b".
std::string form(const std::vector<std::pair<QString, QString>>& pairs) {
  QByteArray out;
  for (const auto& [name, value] : pairs) {
    if (!out.isEmpty()) out += '&';
    out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  return out.toStdString();
}

}  // namespace

// Header names compare without regard to case, and the first match wins. The casts matter because
// std::tolower() is undefined for negative char values. An absent header gives the same empty
// string as an empty one.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return value;
  }
  return {};
}

// A constructor has no result to return, so the outcome goes to m_ready and is seen through
// isRunning().
EmulatorProcess::EmulatorProcess(EmulatorOptions options) : m_options(std::move(options)) { m_ready = start(); }

EmulatorProcess::~EmulatorProcess() { stop(); }

void EmulatorProcess::stop() {
  // The handle may hold a connection to the emulator open. It is released before the process is
  // asked to end, and control() makes a new one when next needed.
  m_control.reset();
  if (m_process.state() == QProcess::NotRunning) return;
  m_process.terminate();
  if (!m_process.waitForFinished(kStopTimeoutMs)) {
    ADD_FAILURE() << "diskferry-emulator did not end on SIGTERM; killed";
    // The second wait collects the killed process, so that neither a restart nor the destructor
    // meets one still running.
    m_process.kill();
    m_process.waitForFinished(kStopTimeoutMs);
  } else if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
    ADD_FAILURE() << "diskferry-emulator ended badly on SIGTERM (code " << m_process.exitCode() << "); its log:\n"
                  << readLog();
  }
}

// Options and temporary folder stay the same, so remote files and the journal remain in place. The
// addresses are taken anew from the new ready line.
bool EmulatorProcess::restart() {
  stop();
  m_ready = start();
  return m_ready;
}

// Returns true only after a well-formed ready line. A failure after the launch leaves the process
// as it is, and stop() ends it later.
bool EmulatorProcess::start() {
  const QString program = qEnvironmentVariable("DISKFERRY_EMULATOR");
  if (program.isEmpty()) {
    ADD_FAILURE() << "DISKFERRY_EMULATOR is not set";
    return false;
  }
  if (!m_dir.isValid()) {
    ADD_FAILURE() << "no temporary folder for the emulator";
    return false;
  }
  QDir(m_dir.path()).mkpath(QStringLiteral("root"));

  QStringList arguments{QStringLiteral("--root"),           rootDir(),
                        QStringLiteral("--tls-dir"),        m_dir.filePath(QStringLiteral("tls")),
                        QStringLiteral("--client-id"),      m_options.clientId,
                        QStringLiteral("--client-secret"),  m_options.clientSecret,
                        QStringLiteral("--redirect-uri"),   m_options.redirectUri,
                        QStringLiteral("--page-limit"),     QString::number(m_options.pageLimit),
                        QStringLiteral("--write-settings"), settingsFile(),
                        QStringLiteral("--journal"),        journalFile()};
  if (m_options.autoApprove) arguments << QStringLiteral("--auto-approve");
  // Optional values are passed only when set; at zero or empty the emulator gets no such argument
  // and decides for itself.
  if (m_options.tokenLifetimeSeconds > 0)
    arguments << QStringLiteral("--token-lifetime") << QString::number(m_options.tokenLifetimeSeconds);
  if (m_options.rotateRefreshTokens) arguments << QStringLiteral("--rotate-refresh-tokens");
  if (m_options.uploadPort != 0) arguments << QStringLiteral("--upload-port") << QString::number(m_options.uploadPort);
  if (!m_options.uploadAddress.isEmpty()) arguments << QStringLiteral("--upload-address") << m_options.uploadAddress;
  arguments << m_options.extraArguments;

  // Only standard error goes to the file; standard output stays a pipe for the ready line.
  // Appending keeps the log from before a restart.
  m_process.setStandardErrorFile(logFile(), QIODevice::Append);
  m_process.start(program, arguments);
  if (!m_process.waitForStarted(kReadyTimeoutMs)) {
    ADD_FAILURE() << "cannot start " << program.toStdString() << ": " << m_process.errorString().toStdString();
    return false;
  }

  // The line may arrive in pieces, so canReadLine() is asked again after each read. Each wait gets
  // just the time that remains, which holds the whole loop to 30 seconds, and an emulator that
  // exits early ends the wait at once.
  const QDeadlineTimer deadline(kReadyTimeoutMs);
  QByteArray line;
  while (!m_process.canReadLine()) {
    if (deadline.hasExpired() || !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      ADD_FAILURE() << "diskferry-emulator gave no ready line; its log:\n" << readLog();
      return false;
    }
  }
  line = m_process.readLine().trimmed();
  static const QRegularExpression ready(QStringLiteral("^ready api=(\\S+) upload=(\\S+) ca=(.+)$"));
  // The two addresses end at the next space, while the CA file takes the rest of the line, so its
  // path may contain spaces.
  const auto match = ready.match(QString::fromUtf8(line));
  if (!match.hasMatch()) {
    ADD_FAILURE() << "unexpected first line from diskferry-emulator: " << line.toStdString();
    return false;
  }
  m_apiBase = match.captured(1);
  m_uploadBase = match.captured(2);
  m_caFile = match.captured(3);
  return true;
}

// Both parts are needed: a process can run without having given a usable ready line, and one that
// was ready can have ended since.
bool EmulatorProcess::isRunning() const { return m_ready && m_process.state() == QProcess::Running; }

QString EmulatorProcess::rootDir() const { return m_dir.filePath(QStringLiteral("root")); }
QString EmulatorProcess::settingsFile() const { return m_dir.filePath(QStringLiteral("diskferry.ini")); }
QString EmulatorProcess::journalFile() const { return m_dir.filePath(QStringLiteral("journal.txt")); }
QString EmulatorProcess::logFile() const { return m_dir.filePath(QStringLiteral("emulator.log")); }

std::string EmulatorProcess::readLog() const {
  QFile file(logFile());
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QByteArray EmulatorProcess::journal() const {
  QFile file(journalFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Splits the journal at blank lines. For "GET / HTTP/1.1" followed by two line ends, the separator
// is found at 14, the block takes 16 bytes with its own line end, and the next search starts at
// 18. A last block without its blank line is left out, as it may still be being written.
QList<QByteArray> EmulatorProcess::journalRequests() const {
  QList<QByteArray> blocks;
  const QByteArray text = journal();
  qsizetype at = 0;
  while (at < text.size()) {
    const qsizetype end = text.indexOf("\r\n\r\n", at);
    if (end < 0) break;
    blocks << text.mid(at, end + 2 - at);
    at = end + 4;
  }
  return blocks;
}

void EmulatorProcess::clearJournal() {
  // The emulator appends, so writing after a truncation starts again at the beginning.
  QFile file(journalFile());
  file.resize(0);
}

// Counts the PUT requests for one file, repeated attempts included. The path is brought to the
// "disk:/..." form first, so callers may write it with or without the prefix.
int EmulatorProcess::uploadCount(const QString& remotePath) const {
  const QString wanted = QStringLiteral("disk:/") + relativePart(remotePath);
  int count = 0;
  for (const QByteArray& block : journalRequests()) {
    // "PUT /upload-target/<opaque>?path=<the file, encoded> HTTP/1.1": the query names the file.
    const QByteArray line = block.left(block.indexOf("\r\n"));
    if (!line.startsWith("PUT /upload-target/")) continue;
    // value(1) gives an empty target when the line has no second word, where an index would be out
    // of range.
    const QByteArray target = line.split(' ').value(1);
    if (valueAfter(QString::fromLatin1(target), QStringLiteral("path")) == wanted) ++count;
  }
  return count;
}

bool EmulatorProcess::addFault(const QString& json) {
  const HttpReply reply = control("POST", "/_emulator/faults", json.toStdString());
  if (reply.status != 200) {
    ADD_FAILURE() << "fault rule refused: " << reply.statusLine << ' ' << reply.body;
    return false;
  }
  return true;
}

void EmulatorProcess::clearFaults() {
  const HttpReply reply = control("DELETE", "/_emulator/faults");
  EXPECT_EQ(reply.status, 200) << reply.statusLine;
}

QJsonObject EmulatorProcess::stats() {
  const HttpReply reply = control("GET", "/_emulator/stats");
  EXPECT_EQ(reply.status, 200) << reply.statusLine;
  return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

// Returns the number the emulator reports under "expired", or 0 when the reply has no such number.
int EmulatorProcess::expireTokens() {
  const HttpReply reply = control("POST", "/_emulator/expire-tokens");
  EXPECT_EQ(reply.status, 200) << reply.statusLine;
  return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))
      .object()
      .value(QStringLiteral("expired"))
      .toInt();
}

QString EmulatorProcess::obtainToken() { return obtainTokens().accessToken; }

// Walks through the authorization code flow without a browser: ask for authorization, approve if a
// consent page comes back, take the code from the redirect and exchange it for tokens. perform()
// does not follow redirects, which is why the 302 and its Location can be read here.
TokenSet EmulatorProcess::obtainTokens() {
  const std::string authorize =
      "/authorize?response_type=code&client_id=" + QUrl::toPercentEncoding(m_options.clientId).toStdString();
  HttpReply answer = request("GET", authorize);
  // An emulator that approves by itself answers with the redirect at once, and this step is
  // skipped.
  if (answer.status == 200) {
    // The consent page: press "Разрешить".
    static const QRegularExpression requestField(QStringLiteral("name=\"request\" value=\"([0-9a-f]+)\""));
    const auto match = requestField.match(QString::fromStdString(answer.body));
    if (!match.hasMatch()) {
      ADD_FAILURE() << "no consent form on the authorization page";
      return {};
    }
    answer = request("POST", "/authorize", {"Content-Type: application/x-www-form-urlencoded"},
                     form({{QStringLiteral("request"), match.captured(1)}, {QStringLiteral("decision"), "allow"}}));
  }
  const QString code = valueAfter(QString::fromStdString(answer.header("Location")), QStringLiteral("code"));
  if (answer.status != 302 || code.isEmpty()) {
    ADD_FAILURE() << "no code from the authorization: " << answer.statusLine << ' ' << answer.header("Location");
    return {};
  }

  const HttpReply token = request("POST", "/token", {"Content-Type: application/x-www-form-urlencoded"},
                                  form({{QStringLiteral("code"), code},
                                        {QStringLiteral("client_id"), m_options.clientId},
                                        {QStringLiteral("client_secret"), m_options.clientSecret},
                                        {QStringLiteral("redirect_uri"), QString()},
                                        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}}));
  const QJsonObject granted = QJsonDocument::fromJson(QByteArray::fromStdString(token.body)).object();
  // A body that is not JSON, or lacks a field, gives empty strings and 0 here; the check below
  // then reports it.
  TokenSet tokens{granted.value(QStringLiteral("access_token")).toString(),
                  granted.value(QStringLiteral("refresh_token")).toString(),
                  granted.value(QStringLiteral("expires_in")).toInteger()};
  if (token.status != 200 || tokens.accessToken.isEmpty())
    ADD_FAILURE() << "token request failed: " << token.statusLine << ' ' << token.body;
  return tokens;
}

// The page is fetched first because its hidden "request" value must be sent back with the code.
// The reply to the form is returned unchecked, so a test can also examine a refused code; without
// a form the page's own reply is returned.
HttpReply EmulatorProcess::enterDeviceCode(const QString& userCode, const QString& decision) {
  const HttpReply page = request("GET", "/device");
  static const QRegularExpression requestField(QStringLiteral("name=\"request\" value=\"([0-9a-f]+)\""));
  const auto match = requestField.match(QString::fromStdString(page.body));
  if (page.status != 200 || !match.hasMatch()) {
    ADD_FAILURE() << "no code entry form on the device page: " << page.statusLine;
    return page;
  }
  return request("POST", "/device", {"Content-Type: application/x-www-form-urlencoded"},
                 form({{QStringLiteral("request"), match.captured(1)},
                       {QStringLiteral("code"), userCode},
                       {QStringLiteral("decision"), decision}}));
}

QString EmulatorProcess::localPath(const QString& remotePath) const {
  const QString relative = relativePart(remotePath);
  return relative.isEmpty() ? rootDir() : QDir(rootDir()).filePath(relative);
}

void EmulatorProcess::createFolder(const QString& remotePath) {
  EXPECT_TRUE(QDir().mkpath(localPath(remotePath))) << remotePath.toStdString();
}

// Writes straight into the emulator's root folder, creating parent folders as needed, so no
// request for it appears in the journal.
void EmulatorProcess::createFile(const QString& remotePath, const QByteArray& content) {
  const QString path = localPath(remotePath);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
  EXPECT_TRUE(written) << path.toStdString();
}

bool EmulatorProcess::exists(const QString& remotePath) const { return QFileInfo::exists(localPath(remotePath)); }

// A missing file and an empty one both give an empty result; exists() tells them apart.
QByteArray EmulatorProcess::readFile(const QString& remotePath) const {
  QFile file(localPath(remotePath));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A new handle per call, so no connection or option carries over from an earlier request.
HttpReply EmulatorProcess::request(const std::string& method, const std::string& url,
                                   const std::vector<std::string>& headers, const std::string& body) const {
  const CurlHandle handle(curl_easy_init());
  return perform(handle.get(), method, url, headers, body);
}

HttpReply EmulatorProcess::control(const std::string& method, const std::string& target, const std::string& body) {
  if (!m_control) m_control.reset(curl_easy_init());
  // Clears the options of the previous call but keeps its connection for reuse. Otherwise a DELETE
  // set earlier would still be the method of a following GET, and the handle would keep pointers
  // to locals of a finished perform().
  curl_easy_reset(m_control.get());
  return perform(m_control.get(), method, target,
                 body.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Content-Type: application/json"},
                 body);
}

HttpReply EmulatorProcess::perform(CURL* handle, const std::string& method, const std::string& url,
                                   const std::vector<std::string>& headers, const std::string& body) const {
  HttpReply reply;
  const std::string fullUrl = url.starts_with("https://") ? url : m_apiBase.toStdString() + url;
  const std::string ca = m_caFile.toStdString();

  CurlList list;
  // curl_slist_append() returns the head of the list, so ownership is released for the call and
  // taken back with the result. libcurl does not copy the list, which therefore lives until the
  // transfer is done.
  const auto add = [&list](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& line : headers) add(line);
  // A name with nothing after the colon makes libcurl leave that header out, so it does not wait
  // for a 100 Continue before sending a body.
  add("Expect:");

  curl_easy_setopt(handle, CURLOPT_URL, fullUrl.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST without content still sends a body of length 0, while a DELETE without content sends
    // none. The size is given explicitly so that a zero byte does not cut the body short; libcurl
    // reads it from the caller's string during the transfer.
    if (method != "DELETE" || !body.empty()) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    }
  }
  // A failed transfer is not reported here: curlCode holds the reason, and status stays 0 when no
  // answer came.
  reply.curlCode = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace diskferry::test
