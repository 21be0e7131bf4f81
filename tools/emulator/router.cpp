/*
 * Matches a request's port, path and method twice: first to label it and say what becomes of its
 * body, then to pick the service that answers. The connection code calls classify once the header
 * is in, reads the body accordingly, and then calls either beginUpload or respond. Both passes
 * share the same path tests, so a new endpoint needs an entry in each. The router keeps no state
 * of its own beyond references to the services.
 */
#include "router.h"

namespace diskferry::emulator {

namespace {

constexpr std::string_view kControlPrefix = "/_emulator/";
constexpr std::string_view kUploadPrefix = "/upload-target/";

bool isResources(std::string_view path) { return path == "/v1/disk/resources" || path == "/v1/disk/resources/"; }
// Paths are compared whole, without the query, and one trailing slash is tolerated.
bool isUploadLink(std::string_view path) {
  return path == "/v1/disk/resources/upload" || path == "/v1/disk/resources/upload/";
}
constexpr std::string_view kOperationsPrefix = "/v1/disk/operations/";
bool isOperation(std::string_view path) {
  // Needs exactly one non-empty segment after the prefix: "/v1/disk/operations/abc" matches, while
  // "/v1/disk/operations/" and "/v1/disk/operations/abc/" do not and end as 404.
  return path.starts_with(kOperationsPrefix) && path.size() > kOperationsPrefix.size() &&
         path.find('/', kOperationsPrefix.size()) == std::string_view::npos;
}

// Returns views of string literals, so the Route that carries one never dangles. "other" covers
// methods that respond answers with 405.
std::string_view resourcesKind(std::string_view method) {
  if (method == "GET") return "list";
  if (method == "PUT") return "create_folder";
  if (method == "PATCH") return "set_properties";
  return "other";
}

Response notFound() {
  return Response::error(404, "Не удалось найти запрошенный ресурс.", "Resource not found.", "NotFoundError");
}

// HTTP requires a 405 to name the permitted methods in Allow, so the list must match the branches
// of the caller.
Response methodNotAllowed(std::string_view allowed) {
  Response response = Response::error(405, "Метод не поддерживается.", "Method not allowed.", "MethodNotAllowedError");
  response.headers.emplace_back("Allow", std::string(allowed));
  return response;
}

Response unauthorized() { return Response::error(401, "Не авторизован.", "Unauthorized", "UnauthorizedError"); }

}  // namespace

std::string_view portName(Port port) { return port == Port::Api ? "api" : "upload"; }

// Only references are stored, so the services must outlive the router.
Router::Router(DiskApi& api, OAuth& oauth, Uploads& uploads, FaultBook& faults, Stats& stats)
    : m_api(api), m_oauth(oauth), m_uploads(uploads), m_faults(faults), m_stats(stats) {}

Route Router::classify(Port port, const Request& request) const {
  const std::string_view path = request.path;
  if (port == Port::Upload) {
    // A method other than PUT still counts as "upload" but leaves the upload flag false, which
    // sends it to respond for its 405.
    if (path.starts_with(kUploadPrefix)) return {"upload", false, false, request.method == "PUT"};
    return {"other"};
  }
  // Matches the whole prefix, so even an unknown control path stays out of the journal and uses up
  // no fault rule.
  if (path.starts_with(kControlPrefix)) return {"control", true, request.method == "POST"};
  if (path == "/authorize") return request.method == "POST" ? Route{"consent", false, true} : Route{"authorize"};
  if (path == "/token") return {"token", false, request.method == "POST"};
  if (path == "/device/code") return {"device_code", false, request.method == "POST"};
  if (path == "/device")
    return request.method == "POST" ? Route{"device_entry", false, true} : Route{"device_page"};
  if (isUploadLink(path)) return {"upload_link"};
  if (isOperation(path)) return {"operation"};
  // Only PATCH has its body kept; one sent with PUT or GET is read off the connection and dropped.
  if (isResources(path)) return {resourcesKind(request.method), false, request.method == "PATCH"};
  return {"other"};
}

std::variant<std::unique_ptr<IncomingUpload>, Response> Router::beginUpload(const Request& request) {
  // The substr relies on classify having matched the prefix: "/upload-target/abc" passes on "abc".
  return m_uploads.begin(std::string_view(request.path).substr(kUploadPrefix.size()));
}

Response Router::respond(Port port, const Request& request) {
  const std::string_view path = request.path;
  // A PUT to an upload address has already gone to beginUpload, so what arrives here has the wrong
  // method or the wrong path.
  if (port == Port::Upload) return path.starts_with(kUploadPrefix) ? methodNotAllowed("PUT") : notFound();

  if (path.starts_with(kControlPrefix)) return control(request);
  if (path == "/authorize") {
    if (request.method == "GET") return m_oauth.authorizePage(request);
    if (request.method == "POST") return m_oauth.decide(request);
    return methodNotAllowed("GET, POST");
  }
  if (path == "/token") return request.method == "POST" ? m_oauth.token(request) : methodNotAllowed("POST");
  if (path == "/device/code")
    return request.method == "POST" ? m_oauth.deviceCode(request) : methodNotAllowed("POST");
  if (path == "/device") {
    if (request.method == "GET") return m_oauth.devicePage(request);
    if (request.method == "POST") return m_oauth.deviceDecide(request);
    return methodNotAllowed("GET, POST");
  }

  const bool resources = isResources(path);
  const bool uploadLink = isUploadLink(path);
  const bool operation = isOperation(path);
  if (!resources && !uploadLink && !operation) return notFound();
  // The token is checked after the path but before the method: without a valid one, an unknown
  // path gives 404, yet DELETE on a known path gives 401, not 405.
  if (!m_oauth.accepts(request.header("Authorization"))) return unauthorized();
  if (uploadLink) return request.method == "GET" ? m_api.uploadLink(request) : methodNotAllowed("GET");
  if (operation)
    return request.method == "GET" ? m_api.operation(path.substr(kOperationsPrefix.size())) : methodNotAllowed("GET");
  if (request.method == "GET") return m_api.listing(request);
  if (request.method == "PUT") return m_api.createFolder(request);
  if (request.method == "PATCH") return m_api.setProperties(request);
  return methodNotAllowed("GET, PUT, PATCH");
}

Response Router::control(const Request& request) {
  if (request.path == "/_emulator/stats") {
    if (request.method != "GET") return methodNotAllowed("GET");
    return Response::json(200, m_stats.json(m_faults.pending()));
  }
  if (request.path == "/_emulator/faults") {
    if (request.method == "DELETE") {
      m_faults.clear();
      return Response::json(200, "{\"pending\":0}");
    }
    if (request.method != "POST") return methodNotAllowed("POST, DELETE");
    // A result that tests true holds the text of the problem and becomes the 400 answer; otherwise
    // the reply gives the number of rules now pending.
    if (const auto problem = m_faults.add(request.body))
      return Response::error(400, "Неверное правило.", *problem, "FaultRuleError");
    return Response::json(200, "{\"pending\":" + std::to_string(m_faults.pending()) + "}");
  }
  if (request.path == "/_emulator/expire-tokens") {
    if (request.method != "POST") return methodNotAllowed("POST");
    return Response::json(200, "{\"expired\":" + std::to_string(m_oauth.expireTokens()) + "}");
  }
  return notFound();
}

}  // namespace diskferry::emulator
