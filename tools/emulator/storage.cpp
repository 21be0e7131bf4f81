/*
 * Maps paths of the emulated disk onto a folder of the local file system and answers what is
 * there. Request text becomes a list of names in RemotePath::parse, localPath joins these to the
 * canonical root, and reachable resolves links and compares the result with the root and the
 * hidden folders. stat, createFolder and digest do not ask reachable themselves, so that check
 * belongs to the caller, while list applies it to links it meets. Digests are cached by local path
 * and are trusted only while size and modification time stay the same.
 */
#include "storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "http_message.h"

namespace diskferry::emulator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDiskPrefix = "disk:";
constexpr std::string_view kTemporaryName = ".diskferry-emulator-uploads";
constexpr std::string_view kStateName = ".diskferry-emulator-state";
constexpr std::string_view kPartSuffix = ".part";

std::string hex(const unsigned char* data, unsigned size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0x0F]);
  }
  return out;
}

// Compares whole path components, so /data/disk2 is not within /data/disk although the text begins
// alike. A folder is within itself. Both paths must be canonical, because ".." and links are not
// resolved here.
bool isWithin(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// ::stat follows links, so a link is described by its target, under the name the caller gives.
// Sockets, pipes and devices yield nothing, just like a path that cannot be looked up; a folder
// keeps size 0.
std::optional<Storage::Entry> entryOf(const fs::path& local, std::string name) {
  struct stat info {};
  if (::stat(local.c_str(), &info) != 0) return std::nullopt;
  Storage::Entry entry;
  entry.name = std::move(name);
  if (S_ISDIR(info.st_mode)) {
    entry.kind = Storage::Kind::Folder;
  } else if (S_ISREG(info.st_mode)) {
    entry.kind = Storage::Kind::File;
    entry.size = static_cast<std::uint64_t>(info.st_size);
  } else {
    return std::nullopt;
  }
  entry.modified = info.st_mtim.tv_sec;
  entry.modifiedNanoseconds = info.st_mtim.tv_nsec;
  return entry;
}

}  // namespace

std::optional<RemotePath> RemotePath::parse(std::string_view decoded) {
  if (decoded.starts_with(kDiskPrefix)) decoded.remove_prefix(kDiskPrefix.size());
  if (decoded.find('\0') != std::string_view::npos || !isValidUtf8(decoded)) return std::nullopt;
  RemotePath path;
  // Takes one name per turn and skips empty ones, so "disk:/A//B/" gives the names A and B. A text
  // without any name, such as "disk:" or "/", gives the root.
  while (!decoded.empty()) {
    const std::size_t slash = decoded.find('/');
    const std::string_view name = decoded.substr(0, slash);
    decoded = slash == std::string_view::npos ? std::string_view{} : decoded.substr(slash + 1);
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::nullopt;
    path.m_names.emplace_back(name);
  }
  return path;
}

std::string RemotePath::name() const { return isRoot() ? "disk" : m_names.back(); }

// The parent of the root is the root again, so callers can ask without checking first.
RemotePath RemotePath::parent() const {
  RemotePath up = *this;
  if (!up.m_names.empty()) up.m_names.pop_back();
  return up;
}

RemotePath RemotePath::child(std::string name) const {
  RemotePath down = *this;
  down.m_names.push_back(std::move(name));
  return down;
}

std::string RemotePath::text() const {
  std::string out(kDiskPrefix);
  if (m_names.empty()) return out + "/";
  for (const auto& name : m_names) out += "/" + name;
  return out;
}

Hasher::Hasher() : m_md5(EVP_MD_CTX_new()), m_sha256(EVP_MD_CTX_new()) {
  if (!m_md5 || !m_sha256 || EVP_DigestInit_ex(m_md5.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(m_sha256.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("Cannot start a digest");
}

void Hasher::update(const char* data, std::size_t size) {
  EVP_DigestUpdate(m_md5.get(), data, size);
  EVP_DigestUpdate(m_sha256.get(), data, size);
}

// Ends both digests, so it may be called once and update must not follow. The buffer serves both
// in turn: 16 bytes of MD5 become 32 characters, then 32 bytes of SHA-256 become 64.
Digest Hasher::finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  Digest digest;
  EVP_DigestFinal_ex(m_md5.get(), value, &size);
  digest.md5 = hex(value, size);
  EVP_DigestFinal_ex(m_sha256.get(), value, &size);
  digest.sha256 = hex(value, size);
  return digest;
}

Storage::Storage(const fs::path& root) {
  std::error_code ec;
  // Links in the root's own path are resolved once here. isWithin compares other canonical paths
  // with this value, so it must be set before hide is called.
  m_root = fs::canonical(root, ec);
  if (ec || !fs::is_directory(m_root)) throw std::runtime_error("The storage root is not a folder: " + root.string());

  // Leftovers of uploads cut by an earlier run that ended abruptly; only the emulator's own files go.
  m_temporary = m_root / kTemporaryName;
  fs::create_directories(m_temporary, ec);
  if (ec) throw std::runtime_error("Cannot create " + m_temporary.string() + ": " + ec.message());
  for (const auto& item : fs::directory_iterator(m_temporary, ec))
    if (item.path().filename().string().ends_with(kPartSuffix)) fs::remove(item.path(), ec);
  hide(m_temporary);

  m_state = m_root / kStateName;
  fs::create_directories(m_state, ec);
  if (ec) throw std::runtime_error("Cannot create " + m_state.string() + ": " + ec.message());
  hide(m_state);
}

void Storage::hide(const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  // A folder outside the root cannot be reached anyway, and hiding the root itself would make the
  // whole disk unreachable, so neither is recorded.
  if (!ec && isWithin(canonical, m_root) && canonical != m_root) m_hidden.push_back(canonical);
}

bool Storage::hidden(const fs::path& canonical) const {
  return std::any_of(m_hidden.begin(), m_hidden.end(), [&](const fs::path& h) { return isWithin(canonical, h); });
}

// Only joins names and checks nothing. It relies on names without slashes, as parse makes them:
// appending an absolute path with /= would replace everything before it.
fs::path Storage::localPath(const RemotePath& path) const {
  fs::path local = m_root;
  for (const auto& name : path.names()) local /= name;
  return local;
}

bool Storage::reachable(const RemotePath& path) const {
  std::error_code ec;
  // The weak form resolves as much of the path as exists and keeps the rest, so a file or folder
  // about to be created can be checked too.
  const fs::path canonical = fs::weakly_canonical(localPath(path), ec);
  return !ec && isWithin(canonical, m_root) && !hidden(canonical);
}

std::optional<Storage::Entry> Storage::stat(const RemotePath& path) const {
  return entryOf(localPath(path), path.name());
}

Storage::Page Storage::list(const RemotePath& folder, std::size_t offset, std::size_t limit) const {
  std::error_code ec;
  const fs::path canonicalFolder = fs::weakly_canonical(localPath(folder), ec);
  if (ec) return {};
  // The names first, with the type the folder itself tells: a folder or a regular file inside a
  // reachable folder is reachable unless it is one of the emulator's own (which, the folder being
  // outside them, can only be the very entry); only a link (or an entry of unknown type) needs its
  // target looked up.
  std::vector<std::string> ownNames;
  for (const fs::path& h : m_hidden)
    if (h.parent_path() == canonicalFolder) ownNames.push_back(h.filename().string());
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(canonicalFolder, ec)) {
    std::string name = item.path().filename().string();
    // A name that is not UTF-8 cannot be written into a listing; the service never holds one.
    if (!isValidUtf8(name)) continue;
    std::error_code typeError;
    // symlink_status does not follow links, so a link shows up as a link and takes the branch that
    // checks its target.
    const fs::file_type type = item.symlink_status(typeError).type();
    if (type == fs::file_type::directory || type == fs::file_type::regular) {
      if (std::find(ownNames.begin(), ownNames.end(), name) != ownNames.end()) continue;
    } else if (!reachable(folder.child(name)) || !entryOf(item.path(), name)) {
      continue;
    }
    names.push_back(std::move(name));
  }
  // Directory order is unspecified. Sorting before the cut keeps successive pages consistent while
  // the folder does not change.
  std::sort(names.begin(), names.end());

  Page page;
  page.total = names.size();
  const std::size_t first = std::min(offset, names.size());
  // Clamped by subtraction so that a huge limit cannot overflow. With 8 names, offset 5 and limit
  // 10 give entries 5 to 7; offset 20 gives an empty page whose total is still 8.
  const std::size_t last = first + std::min(limit, names.size() - first);
  for (std::size_t i = first; i < last; ++i) {
    const fs::path local = canonicalFolder / names[i];
    // An entry that vanished since the names were read is left out, so a page can be shorter than
    // its range while total still counts it. The local path is built first because the name is
    // moved away here.
    if (auto entry = entryOf(local, std::move(names[i]))) page.entries.push_back(std::move(*entry));
  }
  return page;
}

Storage::CreateResult Storage::createFolder(const RemotePath& path) {
  // Creates just the last folder of the path. Letting mkdir decide, instead of looking first,
  // leaves no gap in which another process could create the same name.
  if (::mkdir(localPath(path).c_str(), 0755) == 0) return CreateResult::Created;
  switch (errno) {
    case EEXIST:
      return CreateResult::Exists;
    case ENOENT:
    // ENOTDIR means that something on the way is a file, which for the caller is as good as a
    // missing parent.
    case ENOTDIR:
      return CreateResult::ParentMissing;
    default:
      return CreateResult::Failed;
  }
}

// The entry must be a fresh stat of the same path, since it both validates the cached digest and
// labels a newly computed one.
Digest Storage::digest(const RemotePath& path, const Entry& entry) {
  const std::string key = localPath(path).string();
  if (const auto it = m_digests.find(key); it != m_digests.end() && it->second.size == entry.size &&
                                           it->second.modified == entry.modified &&
                                           it->second.modifiedNanoseconds == entry.modifiedNanoseconds)
    return it->second.digest;

  Hasher hasher;
  std::ifstream file(key, std::ios::binary);
  std::vector<char> piece(64 * 1024);
  // The last read usually fails for want of a full piece but still delivers bytes, which gcount
  // reports. A file of 150000 bytes is hashed as 65536, 65536 and 18928.
  while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount() > 0)
    hasher.update(piece.data(), static_cast<std::size_t>(file.gcount()));
  Digest result = hasher.finish();
  remember(path, entry, result);
  return result;
}

// Replaces whatever was cached for the path. A finished upload calls this with the digest taken
// while its bytes arrived, so the stored file need not be read again.
void Storage::remember(const RemotePath& path, const Entry& entry, Digest digest) {
  m_digests[localPath(path).string()] = {entry.size, entry.modified, entry.modifiedNanoseconds, std::move(digest)};
}

}  // namespace diskferry::emulator
