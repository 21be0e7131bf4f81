#pragma once

#include <string>

#include "http_message.h"
#include "properties.h"
#include "storage.h"
#include "uploads.h"

namespace diskferry::emulator {

// The disk service's REST resources: listing a folder (or a file's own resource), creating a folder,
// setting a resource's custom properties, handing out an upload address and telling an upload's
// operation. The caller has already checked the token.
class DiskApi {
 public:
  DiskApi(Storage& storage, Uploads& uploads, Properties& properties, std::string apiBase, int pageLimit);

  Response listing(const Request& request);        // GET /v1/disk/resources
  Response createFolder(const Request& request);   // PUT /v1/disk/resources
  Response setProperties(const Request& request);  // PATCH /v1/disk/resources, {"custom_properties": {...}}
  Response uploadLink(const Request& request);     // GET /v1/disk/resources/upload
  Response operation(std::string_view id);         // GET /v1/disk/operations/{id}

 private:
  Storage& m_storage;
  Uploads& m_uploads;
  Properties& m_properties;
  std::string m_apiBase;
  int m_pageLimit;
};

}  // namespace diskferry::emulator
