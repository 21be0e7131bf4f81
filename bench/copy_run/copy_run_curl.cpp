// curl's engine (libcurl, in this process) making a copy run's requests as a good client does:
// connections kept and reused, TLS sessions resumed, no "Expect: 100-continue" round trip.
//
//   copy_run_curl --plan FILE --api BASE --ca FILE --token TOKEN [--lanes N]
//
// The plan holds one request a line, tab-separated: "api METHOD TARGET" (a listing, a folder's
// creation: made as written, on the API), "link GET TARGET REMOTE" (an upload link for the remote
// file REMOTE), "upload PUT FILE REMOTE" (the local file to the href of REMOTE's link), "operation
// GET" (the last link's operation). The orchestrator writes it from the requests the program made;
// links and uploads pair by their remote file, so several files in progress at once replay too.
//
// Without --lanes: every request in the plan's order, one easy handle per host, so each host keeps
// one connection, as the program's run does at best. With --lanes N: the plan's folders are made
// before the clock, and then only the link and upload requests, N files at a time over libcurl's
// multi interface (each lane asks a link, then uploads; connections are pooled and reused), as
// `curl --parallel --parallel-max N` would if a config file could carry a link's answer into the
// next request.
//
// Trust is built as the program builds it (the system's roots plus the CA file, read at the first
// TLS connection), inside the clock. Prints "seconds S requests R failures F".

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/handles.h"
#include "net/trust_store.h"

namespace {

using diskferry::CurlHandle;
using diskferry::CurlList;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "copy_run_curl: %s\n", why.c_str());
  std::exit(2);
}

struct Step {
  std::string kind;    // api, link, upload, operation
  std::string method;  // GET, PUT, ...
  std::string arg;     // the target, or the upload's local file
  std::string remote;  // a link's or upload's remote file
};

std::vector<Step> readPlan(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read the plan " + path);
  std::vector<Step> steps;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Step s;
    std::getline(fields, s.kind, '\t');
    std::getline(fields, s.method, '\t');
    std::getline(fields, s.arg, '\t');
    std::getline(fields, s.remote);
    steps.push_back(std::move(s));
  }
  return steps;
}

struct Shared {
  std::string api, token;
  // The first few failures are told on stderr, so a failed run says why.
  void failed(const std::string& what, CURLcode rc, long status) {
    if (++failures <= 5)
      std::fprintf(stderr, "%s: %s, status %ld\n", what.c_str(), curl_easy_strerror(rc), status);
  }
  std::optional<diskferry::TrustStore> trust;
  QString caFile;
  std::unique_ptr<CURLSH, diskferry::ReleaseWith<curl_share_cleanup>> share{curl_share_init()};
  int requests = 0;
  int failures = 0;
};

CURLcode onSslContext(CURL*, void* sslContext, void* data) {
  auto& shared = *static_cast<Shared*>(data);
  if (!shared.trust) shared.trust.emplace(shared.caFile);
  return shared.trust->applyTo(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

size_t keepBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

size_t readNothing(char*, size_t, size_t, void*) { return 0; }

// One request set up on a handle; the handle keeps its connection from one request to the next
// (curl_easy_reset leaves live connections and the session cache alone).
struct Request {
  CURL* handle = nullptr;
  std::string url;
  std::string body;
  CurlList headers;
  std::unique_ptr<std::FILE, diskferry::ReleaseWith<std::fclose>> file;

  void prepare(Shared& shared, CURL* h, const std::string& method, const std::string& address, bool authorized,
               const std::string& localFile) {
    handle = h;
    url = address;
    body.clear();
    file.reset();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, shared.share.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &shared);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    if (authorized) list = curl_slist_append(list, ("Authorization: OAuth " + shared.token).c_str());
    headers.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    if (!localFile.empty()) {
      file.reset(std::fopen(localFile.c_str(), "rb"));
      if (!file) fail("cannot open " + localFile);
      std::fseek(file.get(), 0, SEEK_END);
      const long size = std::ftell(file.get());
      std::rewind(file.get());
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READDATA, file.get());
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    } else if (method == "PUT") {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &readNothing);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    ++shared.requests;
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

struct LinkAnswer {
  std::string href, operationId;
};

LinkAnswer readLink(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.c_str());
  LinkAnswer link;
  if (doc.HasParseError() || !doc.IsObject()) return link;
  if (auto m = doc.FindMember("href"); m != doc.MemberEnd() && m->value.IsString()) link.href = m->value.GetString();
  if (auto m = doc.FindMember("operation_id"); m != doc.MemberEnd() && m->value.IsString())
    link.operationId = m->value.GetString();
  return link;
}

// "https://host:port" of an address, the key of the handle that keeps that host's connection.
std::string origin(const std::string& url) {
  const auto scheme = url.find("://");
  const auto end = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return url.substr(0, end);
}

bool uploaded(long status) { return status == 201 || status == 202; }

void runInOrder(Shared& shared, const std::vector<Step>& plan) {
  std::map<std::string, CurlHandle> perHost;
  auto handleFor = [&](const std::string& url) {
    CurlHandle& h = perHost[origin(url)];
    if (!h) h.reset(curl_easy_init());
    return h.get();
  };
  std::map<std::string, LinkAnswer> links;  // by remote file, until its upload
  std::string lastOperation;                // the last link's, for an operation's status
  Request request;
  for (const Step& step : plan) {
    if (step.kind == "upload") {
      const auto own = links.find(step.remote);
      if (own == links.end()) {
        shared.failed("upload of " + step.arg + " without a link", CURLE_OK, 0);
        continue;
      }
      request.prepare(shared, handleFor(own->second.href), step.method, own->second.href, false, step.arg);
      links.erase(own);
    } else {
      const std::string target =
          step.kind == "operation" ? "/v1/disk/operations/" + lastOperation : step.arg;
      request.prepare(shared, handleFor(shared.api), step.method, shared.api + target, true, {});
    }
    const CURLcode rc = curl_easy_perform(request.handle);
    const long status = rc == CURLE_OK ? request.status() : 0;
    if (step.kind == "link") {
      const LinkAnswer answer = status == 200 ? readLink(request.body) : LinkAnswer{};
      if (answer.href.empty()) {
        shared.failed("upload link", rc, status);
      } else {
        links[step.remote] = answer;
        lastOperation = answer.operationId;
      }
    } else if (step.kind == "upload" && !uploaded(status)) {
      shared.failed("upload of " + step.arg, rc, status);
    } else if (rc != CURLE_OK) {
      shared.failed(step.method + " " + step.arg, rc, status);
    }
  }
}

// The folders the plan creates, made before the clock of a run that does only links and uploads.
void makeFolders(Shared& shared, const std::vector<Step>& plan) {
  CurlHandle handle(curl_easy_init());
  Request request;
  for (const Step& step : plan) {
    if (step.kind != "api" || step.method != "PUT") continue;
    request.prepare(shared, handle.get(), step.method, shared.api + step.arg, true, {});
    const CURLcode rc = curl_easy_perform(handle.get());
    if (rc != CURLE_OK || request.status() / 100 != 2) shared.failed("PUT " + step.arg, rc, request.status());
  }
  // Built again inside the clock, as every other contender builds it.
  shared.trust.reset();
}

// N lanes, each asking a link and then uploading its file, over one multi handle.
void runInLanes(Shared& shared, const std::vector<Step>& plan, int lanes) {
  // Each upload with its own link, in the order of the uploads.
  std::map<std::string, std::string> linkOf;
  for (const Step& step : plan)
    if (step.kind == "link") linkOf[step.remote] = step.arg;
  std::deque<std::string> files, links;
  for (const Step& step : plan) {
    if (step.kind != "upload") continue;
    const auto own = linkOf.find(step.remote);
    if (own == linkOf.end()) fail("the plan has no link for " + step.remote);
    files.push_back(step.arg);
    links.push_back(own->second);
  }

  std::unique_ptr<CURLM, diskferry::ReleaseWith<curl_multi_cleanup>> multi(curl_multi_init());
  struct Lane {
    CurlHandle api{curl_easy_init()}, up{curl_easy_init()};
    Request request;
    std::string file;
    bool busy = false;
  };
  std::vector<Lane> lane(static_cast<size_t>(lanes));
  auto startNext = [&](Lane& l) {
    if (links.empty()) return;
    l.file = files.front();
    files.pop_front();
    l.request.prepare(shared, l.api.get(), "GET", shared.api + links.front(), true, {});
    links.pop_front();
    curl_multi_add_handle(multi.get(), l.request.handle);
    l.busy = true;
  };
  for (Lane& l : lane) startNext(l);
  int running = 1;
  while (running > 0 || !links.empty()) {
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message does not outlive the handle's removal: read it first.
      CURL* const done = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      Lane* owner = nullptr;
      for (Lane& l : lane)
        if (l.busy && l.request.handle == done) owner = &l;
      if (!owner) continue;
      curl_multi_remove_handle(multi.get(), done);
      const long status = rc == CURLE_OK ? owner->request.status() : 0;
      if (done == owner->api.get()) {
        const LinkAnswer link = status == 200 ? readLink(owner->request.body) : LinkAnswer{};
        if (link.href.empty()) {
          shared.failed("upload link", rc, status);
          owner->busy = false;
          startNext(*owner);
        } else {
          owner->request.prepare(shared, owner->up.get(), "PUT", link.href, false, owner->file);
          curl_multi_add_handle(multi.get(), owner->request.handle);
        }
      } else {
        if (!uploaded(status)) shared.failed("upload of " + owner->file, rc, status);
        owner->busy = false;
        startNext(*owner);
      }
    }
    running = 0;
    for (const Lane& l : lane) running += l.busy ? 1 : 0;
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string planFile, caFile;
  int lanes = 0;
  Shared shared;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) fail("missing value after " + a);
    const std::string v = argv[++i];
    if (a == "--plan")
      planFile = v;
    else if (a == "--api")
      shared.api = v;
    else if (a == "--ca")
      caFile = v;
    else if (a == "--token")
      shared.token = v;
    else if (a == "--lanes")
      lanes = std::stoi(v);
    else
      fail("unknown option " + a);
  }
  if (planFile.empty() || shared.api.empty() || shared.token.empty()) fail("--plan, --api and --token are needed");
  shared.caFile = QString::fromStdString(caFile);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_share_setopt(shared.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(shared.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  const std::vector<Step> plan = readPlan(planFile);

  if (lanes > 0) makeFolders(shared, plan);
  const auto begin = std::chrono::steady_clock::now();
  if (lanes > 0)
    runInLanes(shared, plan, lanes);
  else
    runInOrder(shared, plan);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  std::printf("seconds %.6f requests %d failures %d\n", took.count(), shared.requests, shared.failures);
  return 0;
}
