/*
 * Counts TLS handshakes on the emulator's side to tell a resumed session from a full handshake.
 * One test drives a single HttpClient through an ordered table of requests; the other lends one
 * TlsSessions cache to short-lived curl handles. Both compare differences between two readings,
 * because the emulator's totals keep growing. Each step builds on the connections and sessions
 * left by the steps before it, so reordering them changes the expected costs.
 */
#include "net/tls_sessions.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonObject>
#include <QUrl>
#include <functional>
#include <string>

#include "disk/disk_requests.h"
#include "http/http_client.h"
#include "support/emulator/emulator_fixture.h"

namespace diskferry::test {
namespace {

// The emulator's count of handshakes on each port, and of those that resumed an earlier session.
struct Handshakes {
  // A resumed handshake is counted in both fields of its pair: a connection that resumes on the
  // api port reads {1, 1, 0, 0}, one that shakes hands in full {1, 0, 0, 0}.
  int api = 0;
  int apiResumed = 0;
  int upload = 0;
  int uploadResumed = 0;

  bool operator==(const Handshakes&) const = default;
};

// Found by GoogleTest through the namespace of Handshakes, so a failed comparison prints named
// counts.
std::ostream& operator<<(std::ostream& out, const Handshakes& h) {
  return out << "api " << h.api << " (" << h.apiResumed << " resumed), upload " << h.upload << " ("
             << h.uploadResumed << " resumed)";
}

// A missing group or counter reads as 0, because QJsonValue falls back to an empty object and then
// to 0. A misspelled key would therefore look like a port without handshakes.
Handshakes handshakes(EmulatorProcess& emulator) {
  const QJsonObject stats = emulator.stats();
  const auto count = [&stats](const char* name, const char* group) {
    return stats.value(QLatin1String(name)).toObject().value(QLatin1String(group)).toInt();
  };
  return {count("tls_handshakes", "api"), count("tls_resumed", "api"), count("tls_handshakes", "upload"),
          count("tls_resumed", "upload")};
}

Handshakes operator-(const Handshakes& a, const Handshakes& b) {
  return {a.api - b.api, a.apiResumed - b.apiResumed, a.upload - b.upload, a.uploadResumed - b.uploadResumed};
}

// One client's requests in a row against the emulator, each step with the handshakes it costs: a
// connection made again to the scheme, host name and port of an earlier one resumes its session, over
// TLS 1.3 (a ticket) and TLS 1.2 alike; another port or another name for the same address, or a trust
// set again, shakes hands in full.
TEST(TlsSessionsTest, AConnectionMadeAgainResumesOnlyForItsOwnHostPortAndTrust) {
  struct Server {
    const char* name;
    QStringList arguments;
  };
  // Each protocol version gets its own emulator and client, so no session or count carries over
  // from one round to the next.
  for (const Server& server : {Server{"TLS 1.3", {}}, Server{"TLS 1.2", {"--tls-max", "1.2"}}}) {
    SCOPED_TRACE(server.name);
    EmulatorOptions options;
    options.extraArguments = server.arguments;
    EmulatorProcess emulator(options);
    ASSERT_TRUE(emulator.isRunning());

    HttpClient http;
    http.setCaFile(emulator.caFile());
    // Obtained before the first step reads its counters, so a handshake this may cost is not
    // charged to a step.
    const QString token = emulator.obtainToken();
    http.addCustomHeader("Authorization", "OAuth " + token.toStdString());
    const std::string api = emulator.apiBase().toStdString();
    const std::string listing = api + "/v1/disk/resources?path=%2F";
    // The same port as the API base but the name localhost, so only the host name separates the
    // two URLs' sessions.
    const std::string byName = "https://localhost:" + std::to_string(QUrl(emulator.apiBase()).port()) +
                               "/v1/disk/resources?path=%2F";
    // Touches both ports: the link is requested from the API, then the content goes to the address
    // in that link. With the API connection kept, a first upload costs {0, 0, 1, 0}. A failed
    // ASSERT in here leaves only the lambda, and the step's counts are still compared.
    const auto uploadFile = [&](const char* name) {
      const auto link = requestUploadLink(DiskApi{http, api, token}, encodePath(QLatin1String(name)));
      ASSERT_TRUE(link.has_value());
      QByteArray content(name);
      // The buffer reads straight from content, which therefore has to outlive it.
      QBuffer file(&content);
      file.open(QIODevice::ReadOnly);
      upload(http, link->href, file);
      EXPECT_EQ(emulator.readFile(QLatin1String(name)), content);
    };

    struct Step {
      const char* what;
      std::function<void()> run;
      Handshakes costs;
    };
    const Step steps[] = {
        {"the first connection", [&] { http.get(listing); }, {1, 0, 0, 0}},
        {"the kept connection", [&] { http.get(listing); }, {0, 0, 0, 0}},
        {"made again after the client closed it",
         [&] {
           // Closes the connection but must leave the sessions in place, or the next request could
           // not resume.
           http.disconnect();
           http.get(listing);
         },
         {1, 1, 0, 0}},
        {"made again after the service closed it",
         [&] {
           // The first request still travels on the kept connection, which the service closes
           // after answering; the second has to connect again. Two requests thus cost one
           // handshake, a resumed one.
           ASSERT_TRUE(emulator.addFault(R"({"method":"GET","path":"/v1/disk/resources?path=%2F","connection_close":true})"));
           http.get(listing);
           http.get(listing);
         },
         {1, 1, 0, 0}},
        {"another port: the upload host's first connection", [&] { uploadFile("/a.txt"); }, {0, 0, 1, 0}},
        {"both hosts again after a close",
         [&] {
           // Both connections are gone, so the link request and the upload each resume their own
           // session: {1, 1, 1, 1}.
           http.disconnect();
           uploadFile("/b.txt");
         },
         {1, 1, 1, 1}},
        {"the same address by another name", [&] { http.get(byName); }, {1, 0, 0, 0}},
        {"that name again after a close",
         [&] {
           http.disconnect();
           http.get(byName);
         },
         {1, 1, 0, 0}},
        {"the trust set again", [&] {
           // The path is the same as before, yet setting it must drop the kept connection as well
           // as the sessions: reuse would cost {0, 0, 0, 0} and resumption {1, 1, 0, 0}.
           http.setCaFile(emulator.caFile());
           http.get(listing);
         },
         {1, 0, 0, 0}},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const Handshakes before = handshakes(emulator);
      EXPECT_NO_THROW(step.run());
      EXPECT_EQ(handshakes(emulator) - before, step.costs);
    }
  }
}

// A handle given the sessions of a client made earlier by another handle resumes them; forget()
// starts a cache without them.
TEST(TlsSessionsTest, HandlesSharingTheSessionsResumeUntilTheyAreForgotten) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  const std::string url = emulator.apiBase().toStdString() + "/_emulator/stats";
  const std::string caFile = emulator.caFile().toStdString();
  TlsSessions sessions;
  // The handle ends with the call, so a later fetch has no connection of its own to reuse and can
  // gain only from the shared sessions.
  const auto fetch = [&] {
    CurlHandle handle(curl_easy_init());
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_CAINFO, caFile.c_str());
    // The plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning less than size * n would make curl report a write error.
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    sessions.shareWith(handle.get());
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_OK);
  };
  const auto resumed = [&] { return emulator.stats().value("tls_resumed").toObject().value("control").toInt(); };
  const int before = resumed();
  fetch();
  fetch();
  EXPECT_EQ(resumed() - before, 1);
  // The first fetch shook hands in full and the second resumed, giving 1. After this call the
  // third starts in full again, so the difference stays 1; it refills the cache, and the fourth
  // brings it to 2.
  sessions.forget();
  fetch();
  EXPECT_EQ(resumed() - before, 1);
  fetch();
  EXPECT_EQ(resumed() - before, 2);
}

}  // namespace
}  // namespace diskferry::test
