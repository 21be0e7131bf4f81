#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskferry::emulator {

// A path on the emulated disk, as its names. "disk:/A/B", "/A/B", "A/B" and "A/B/" are the same path;
// the root has no names.
class RemotePath {
 public:
  // Empty for a text that could leave the root ("." or ".." names), holds a NUL or is not UTF-8.
  static std::optional<RemotePath> parse(std::string_view decoded);

  bool isRoot() const { return m_names.empty(); }
  const std::vector<std::string>& names() const { return m_names; }
  std::string name() const;  // the last name; "disk" for the root, as the service calls it
  RemotePath parent() const;
  RemotePath child(std::string name) const;
  std::string text() const;  // "disk:/A/B", or "disk:/" for the root

 private:
  std::vector<std::string> m_names;
};

struct Digest {
  std::string md5;     // lowercase hexadecimal
  std::string sha256;  // lowercase hexadecimal
};

// MD5 and SHA-256 of a byte stream, fed piece by piece.
class Hasher {
 public:
  Hasher();
  void update(const char* data, std::size_t size);
  Digest finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> m_md5;
  std::unique_ptr<EVP_MD_CTX, Free> m_sha256;
};

// The folder that holds the emulated disk. Everything stays inside it: a path that would lead out of
// it (also through a link) or into the emulator's own folders kept there is refused.
class Storage {
 public:
  enum class Kind { Folder, File };
  struct Entry {
    std::string name;
    Kind kind = Kind::File;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since the epoch
    std::int64_t modifiedNanoseconds = 0;
  };
  enum class CreateResult { Created, Exists, ParentMissing, Failed };

  // Throws std::runtime_error when the root is not a folder that can be used.
  explicit Storage(const std::filesystem::path& root);

  // Keeps one of the emulator's own folders out of every listing and request.
  void hide(const std::filesystem::path& folder);
  // Where uploads are written until they are complete: inside the root, so that a rename moves them.
  const std::filesystem::path& temporaryFolder() const { return m_temporary; }
  // Where the emulator keeps what belongs to the disk but not to its files (the custom properties).
  const std::filesystem::path& stateFolder() const { return m_state; }

  std::filesystem::path localPath(const RemotePath& path) const;
  // False for a path that a link leads out of the root or that names the emulator's own folders.
  bool reachable(const RemotePath& path) const;
  // Empty when nothing (or nothing but a folder or a regular file) is there.
  std::optional<Entry> stat(const RemotePath& path) const;
  // One page of a folder's entries sorted by name (bytes of UTF-8), without the emulator's own
  // folders: how many there are in all, and those from offset on, at most limit of them. Only the
  // page's entries are looked at one by one, so a listing of a full folder costs about what the
  // service's does, not a look at every file it holds.
  struct Page {
    std::size_t total = 0;
    std::vector<Entry> entries;
  };
  Page list(const RemotePath& folder, std::size_t offset, std::size_t limit) const;
  CreateResult createFolder(const RemotePath& path);

  // A file's digests, computed once for each size and modification time.
  Digest digest(const RemotePath& path, const Entry& entry);
  void remember(const RemotePath& path, const Entry& entry, Digest digest);

 private:
  struct CachedDigest {
    std::uint64_t size;
    std::int64_t modified;
    std::int64_t modifiedNanoseconds;
    Digest digest;
  };
  bool hidden(const std::filesystem::path& canonical) const;

  std::filesystem::path m_root;  // canonical
  std::filesystem::path m_temporary;
  std::filesystem::path m_state;
  std::vector<std::filesystem::path> m_hidden;  // canonical
  std::map<std::string, CachedDigest> m_digests;
};

}  // namespace diskferry::emulator
