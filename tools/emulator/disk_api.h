#pragma once

#include <string>

#include "http_message.h"
#include "storage.h"
#include "uploads.h"

namespace diskferry::emulator {

// The disk service's REST resources: listing a folder (or a file's own resource), creating a folder and
// handing out an upload address. The caller has already checked the token.
class DiskApi {
 public:
  DiskApi(Storage& storage, Uploads& uploads, std::string apiBase, int pageLimit);

  Response listing(const Request& request);       // GET /v1/disk/resources
  Response createFolder(const Request& request);  // PUT /v1/disk/resources
  Response uploadLink(const Request& request);    // GET /v1/disk/resources/upload

 private:
  Storage& m_storage;
  Uploads& m_uploads;
  std::string m_apiBase;
  int m_pageLimit;
};

}  // namespace diskferry::emulator
