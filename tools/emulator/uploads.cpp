#include "uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "random_text.h"

namespace diskferry::emulator {

namespace {

constexpr auto kLinkLifetime = std::chrono::minutes(30);
constexpr auto kKeepFor = 2 * kLinkLifetime;

}  // namespace

IncomingUpload::IncomingUpload(Uploads& uploads, std::string operationId, RemotePath target, bool overwrite,
                               std::filesystem::path temporary)
    : m_uploads(uploads),
      m_operationId(std::move(operationId)),
      m_target(std::move(target)),
      m_overwrite(overwrite),
      m_temporary(std::move(temporary)) {
  m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  m_writeFailed = m_fd < 0;
}

IncomingUpload::~IncomingUpload() {
  if (m_fd >= 0) ::close(m_fd);
  std::error_code ec;
  std::filesystem::remove(m_temporary, ec);
  if (!m_settled) m_uploads.settle(m_operationId, OperationStatus::Failed);
}

void IncomingUpload::write(const char* data, std::size_t size) {
  m_hasher.update(data, size);
  while (size > 0 && !m_writeFailed) {
    const ssize_t written = ::write(m_fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      m_writeFailed = true;
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

Response IncomingUpload::finish() {
  Response response = store();
  m_settled = true;
  m_uploads.settle(m_operationId, response.status < 300 ? OperationStatus::Success : OperationStatus::Failed);
  return response;
}

Response IncomingUpload::fail() {
  m_settled = true;
  m_uploads.settle(m_operationId, OperationStatus::Failed);
  return Response::error(500, "Внутренняя ошибка сервера.", "Internal server error.", "InternalServerError");
}

Response IncomingUpload::store() {
  const bool closed = m_fd >= 0 && ::close(m_fd) == 0;
  m_fd = -1;
  if (m_writeFailed || !closed)
    return Response::error(507, "Недостаточно свободного места.", "Insufficient storage.", "DiskStorageError");

  // The folders may have changed while the body was on its way.
  Storage& storage = m_uploads.m_storage;
  const auto parent = storage.stat(m_target.parent());
  if (!parent || parent->kind != Storage::Kind::Folder)
    return Response::error(409, "Указанного пути \"" + m_target.parent().text() + "\" не существует.",
                           "Specified path \"" + m_target.parent().text() + "\" doesn't exists.",
                           "DiskPathDoesntExistsError");
  if (const auto existing = storage.stat(m_target)) {
    if (existing->kind == Storage::Kind::Folder)
      return Response::error(409, "По указанному пути \"" + m_target.text() + "\" уже существует папка с таким именем.",
                             "Specified path \"" + m_target.text() + "\" points to existent directory.",
                             "DiskPathPointsToExistentDirectoryError");
    if (!m_overwrite)
      return Response::error(409, "Ресурс \"" + m_target.text() + "\" уже существует.",
                             "Resource \"" + m_target.text() + "\" already exists.", "DiskResourceAlreadyExistsError");
  }
  if (std::rename(m_temporary.c_str(), storage.localPath(m_target).c_str()) != 0)
    return Response::error(500, "Внутренняя ошибка сервера.", "Internal server error.", "InternalServerError");
  if (const auto stored = storage.stat(m_target)) storage.remember(m_target, *stored, m_hasher.finish());
  // A file put in place is a new resource: what was set on the one it replaced does not carry over.
  m_uploads.m_properties.forget(m_target);
  return Response::empty(201);
}

std::string_view operationStatusName(OperationStatus status) {
  switch (status) {
    case OperationStatus::InProgress:
      return "in-progress";
    case OperationStatus::Success:
      return "success";
    case OperationStatus::Failed:
      return "failed";
  }
  return "failed";
}

Uploads::Uploads(Storage& storage, Properties& properties, std::string uploadBase, Now now)
    : m_storage(storage), m_properties(properties), m_uploadBase(std::move(uploadBase)), m_now(std::move(now)) {}

Uploads::Link Uploads::issue(const RemotePath& path, bool overwrite) {
  forgetOld();
  const auto now = m_now();
  std::string opaque = randomHex(24);
  std::string operationId = randomHex(32);
  // The query names the file only for whoever reads the request log; the opaque part alone decides.
  std::string href = m_uploadBase + "/upload-target/" + opaque + "?path=" + percentEncode(path.text());
  m_targets[opaque] = {path, overwrite, now, false, operationId};
  m_targetOrder.emplace_back(now, std::move(opaque));
  m_operations[operationId] = {OperationStatus::InProgress, now, now, false, false, 0};
  m_operationOrder.emplace_back(now, operationId);
  return {std::move(operationId), std::move(href)};
}

std::variant<std::unique_ptr<IncomingUpload>, Response> Uploads::begin(std::string_view opaque) {
  const auto it = m_targets.find(opaque);
  if (it == m_targets.end())
    return Response::error(404, "Не удалось найти запрошенный ресурс.", "Resource not found.", "NotFoundError");
  Target& target = it->second;
  if (target.used || m_now() - target.issued > kLinkLifetime)
    return Response::error(410, "Ссылка для загрузки больше не действует.", "The upload link has expired.",
                           "GoneError");
  target.used = true;
  if (const auto operation = m_operations.find(target.operationId); operation != m_operations.end())
    operation->second.begun = true;
  return std::make_unique<IncomingUpload>(*this, target.operationId, target.path, target.overwrite,
                                          m_storage.temporaryFolder() / (std::string(opaque) + ".part"));
}

std::optional<OperationStatus> Uploads::operationStatus(std::string_view operationId) const {
  const auto it = m_operations.find(operationId);
  if (it == m_operations.end()) return std::nullopt;
  const Operation& operation = it->second;
  if (operation.holds > 0) return OperationStatus::InProgress;
  // An address that lapsed unused ends its operation: no upload will come.
  if (!operation.begun && m_now() - operation.linkIssued > kLinkLifetime) return OperationStatus::Failed;
  return operation.status;
}

void Uploads::hold(const std::string& operationId) {
  if (const auto it = m_operations.find(operationId); it != m_operations.end()) ++it->second.holds;
}

void Uploads::release(const std::string& operationId) {
  const auto it = m_operations.find(operationId);
  if (it == m_operations.end() || it->second.holds == 0) return;
  if (--it->second.holds > 0) return;
  // Kept for as long again from now on, as after any other change.
  it->second.changed = m_now();
  m_operationOrder.emplace_back(it->second.changed, operationId);
}

void Uploads::settle(const std::string& operationId, OperationStatus status) {
  const auto it = m_operations.find(operationId);
  if (it == m_operations.end()) return;
  it->second.status = status;
  it->second.settled = true;
  it->second.changed = m_now();
  m_operationOrder.emplace_back(it->second.changed, operationId);
}

void Uploads::forgetOld() {
  // A spent or expired address is kept as long as it would have lived, so that it answers 410, not 404;
  // an operation as long after its last change. Both queues are in time order, so the first entry that
  // is young enough ends the look.
  const auto now = m_now();
  const auto old = [&](Clock::time_point at) { return now - at > kKeepFor; };
  while (!m_targetOrder.empty()) {
    ++m_entriesScanned;
    if (!old(m_targetOrder.front().first)) break;
    m_targets.erase(m_targetOrder.front().second);
    m_targetOrder.pop_front();
  }
  while (!m_operationOrder.empty()) {
    ++m_entriesScanned;
    const auto& [at, id] = m_operationOrder.front();
    if (!old(at)) break;
    // An entry older than its operation's last change has a younger one further on; an operation whose
    // upload is still on its way, or whose answer is held, gets one when that ends.
    if (const auto it = m_operations.find(id); it != m_operations.end() && it->second.changed == at &&
                                               !(it->second.begun && !it->second.settled) && it->second.holds == 0)
      m_operations.erase(it);
    m_operationOrder.pop_front();
  }
}

}  // namespace diskferry::emulator
