#include "uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "random_text.h"

namespace diskferry::emulator {

namespace {

constexpr auto kLinkLifetime = std::chrono::minutes(30);

}  // namespace

IncomingUpload::IncomingUpload(Storage& storage, RemotePath target, bool overwrite, std::filesystem::path temporary)
    : m_storage(storage), m_target(std::move(target)), m_overwrite(overwrite), m_temporary(std::move(temporary)) {
  m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  m_writeFailed = m_fd < 0;
}

IncomingUpload::~IncomingUpload() {
  if (m_fd >= 0) ::close(m_fd);
  std::error_code ec;
  std::filesystem::remove(m_temporary, ec);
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
  const bool closed = m_fd >= 0 && ::close(m_fd) == 0;
  m_fd = -1;
  if (m_writeFailed || !closed)
    return Response::error(507, "Недостаточно свободного места.", "Insufficient storage.", "DiskStorageError");

  // The folders may have changed while the body was on its way.
  const auto parent = m_storage.stat(m_target.parent());
  if (!parent || parent->kind != Storage::Kind::Folder)
    return Response::error(409, "Указанного пути \"" + m_target.parent().text() + "\" не существует.",
                           "Specified path \"" + m_target.parent().text() + "\" doesn't exists.",
                           "DiskPathDoesntExistsError");
  if (const auto existing = m_storage.stat(m_target)) {
    if (existing->kind == Storage::Kind::Folder)
      return Response::error(409, "По указанному пути \"" + m_target.text() + "\" уже существует папка с таким именем.",
                             "Specified path \"" + m_target.text() + "\" points to existent directory.",
                             "DiskPathPointsToExistentDirectoryError");
    if (!m_overwrite)
      return Response::error(409, "Ресурс \"" + m_target.text() + "\" уже существует.",
                             "Resource \"" + m_target.text() + "\" already exists.", "DiskResourceAlreadyExistsError");
  }
  if (std::rename(m_temporary.c_str(), m_storage.localPath(m_target).c_str()) != 0)
    return Response::error(500, "Внутренняя ошибка сервера.", "Internal server error.", "InternalServerError");
  if (const auto stored = m_storage.stat(m_target)) m_storage.remember(m_target, *stored, m_hasher.finish());
  return Response::empty(201);
}

Uploads::Uploads(Storage& storage, std::string uploadBase) : m_storage(storage), m_uploadBase(std::move(uploadBase)) {}

Uploads::Link Uploads::issue(const RemotePath& path, bool overwrite) {
  forgetOld();
  std::string opaque = randomHex(24);
  m_targets[opaque] = {path, overwrite, Clock::now(), false};
  return {randomHex(32), m_uploadBase + "/upload-target/" + opaque};
}

std::variant<std::unique_ptr<IncomingUpload>, Response> Uploads::begin(std::string_view opaque) {
  const auto it = m_targets.find(opaque);
  if (it == m_targets.end())
    return Response::error(404, "Не удалось найти запрошенный ресурс.", "Resource not found.", "NotFoundError");
  Target& target = it->second;
  if (target.used || Clock::now() - target.issued > kLinkLifetime)
    return Response::error(410, "Ссылка для загрузки больше не действует.", "The upload link has expired.",
                           "GoneError");
  target.used = true;
  return std::make_unique<IncomingUpload>(m_storage, target.path, target.overwrite,
                                          m_storage.temporaryFolder() / (std::string(opaque) + ".part"));
}

void Uploads::forgetOld() {
  // A spent or expired address is kept as long as it would have lived, so that it answers 410, not 404.
  const auto now = Clock::now();
  std::erase_if(m_targets, [&](const auto& item) { return now - item.second.issued > 2 * kLinkLifetime; });
}

}  // namespace diskferry::emulator
