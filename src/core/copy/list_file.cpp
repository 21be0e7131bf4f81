#include "copy/list_file.h"
#include "shell/said.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace diskferry {

namespace {

struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// The size of one code unit of an encoding: what is skipped over when a unit cannot be decoded,
// so that a damaged UTF-16 text stays aligned on its units.
std::size_t codeUnitSize(const std::string& encoding) {
  const QString name = QString::fromStdString(encoding).toUpper();
  if (name.startsWith(QLatin1String("UTF-16")) || name.startsWith(QLatin1String("UCS-2"))) return 2;
  if (name.startsWith(QLatin1String("UTF-32")) || name.startsWith(QLatin1String("UCS-4"))) return 4;
  return 1;
}

bool decodeWith(const std::string& encoding, const char* data, std::size_t size, QString& text) {
  // UTF-16 in host order, straight into the text: no wider intermediate copy of a large list.
  const char* target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
  IconvHandle cd(iconv_open(target, encoding.c_str()));
  if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
    cd.release();
    return false;
  }
  const std::size_t unit = codeUnitSize(encoding);

  QString decoded;
  // No more units than bytes for the encodings a list is written in; the text grows if needed.
  decoded.reserve(qsizetype(size / unit + 1));
  char* in = const_cast<char*>(data);
  std::size_t inLeft = size;
  char16_t buffer[8192];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
    const int error = errno;
    decoded.append(reinterpret_cast<const QChar*>(buffer), qsizetype((sizeof buffer - outLeft) / sizeof(char16_t)));
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (error == E2BIG) continue;
    // EILSEQ: a unit that is not valid here; EINVAL: the text ends inside a sequence.
    decoded.append(QChar(0xFFFD));
    const std::size_t skip = error == EILSEQ ? std::min(unit, inLeft) : inLeft;
    in += skip;
    inLeft -= skip;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  text = std::move(decoded);
  return true;
}

// The encoding a list is read in, and the size of the mark that chose it.
struct ListEncoding {
  std::string name;
  qsizetype markSize = 0;
};

ListEncoding listEncoding(const QByteArray& bytes, const QString& codePage) {
  const auto starts = [&bytes](const char* mark) { return bytes.startsWith(QByteArray(mark)); };
  if (starts("\xEF\xBB\xBF")) return {"UTF-8", 3};
  if (starts("\xFF\xFE")) return {"UTF-16LE", 2};
  if (starts("\xFE\xFF")) return {"UTF-16BE", 2};
  return {codePage.isEmpty() ? std::string("UTF-8") : codePage.toStdString(), 0};
}

// The bytes of the list after the first NUL unit in its encoding; nothing when it holds none.
std::optional<qsizetype> bytesAfterNul(const QByteArray& bytes, const ListEncoding& encoding) {
  const qsizetype unit = qsizetype(codeUnitSize(encoding.name));
  for (qsizetype at = encoding.markSize; at + unit <= bytes.size(); at += unit) {
    if (std::all_of(bytes.begin() + at, bytes.begin() + at + unit, [](char b) { return b == 0; }))
      return bytes.size() - at - unit;
  }
  return std::nullopt;
}

}  // namespace

bool decodeListText(const QByteArray& bytes, const QString& codePage, QString& text) {
  const ListEncoding encoding = listEncoding(bytes, codePage);
  return decodeWith(encoding.name, bytes.constData() + encoding.markSize, std::size_t(bytes.size() - encoding.markSize),
                    text);
}

QString UploadList::at(qsizetype i) const {
  const qsizetype start = m_starts[std::size_t(i)];
  qsizetype end = std::size_t(i) + 1 < m_starts.size() ? m_starts[std::size_t(i) + 1] : m_end;
  if (m_oneBreakEach) return m_text.mid(start, end - 1 - start);
  // Every line but the last ends with its break; the last one only when the text does.
  if (end > start && (m_text.at(end - 1) == u'\n' || m_text.at(end - 1) == u'\r')) {
    const bool pair = m_text.at(end - 1) == u'\n' && end - 1 > start && m_text.at(end - 2) == u'\r';
    end -= pair ? 2 : 1;
  }
  return m_text.mid(start, end - start);
}

QString UploadList::mappedAt(qsizetype i) const {
  const auto after = std::upper_bound(m_mapFrom.begin(), m_mapFrom.end(), i,
                                      [](qsizetype item, const MapFrom& from) { return item < from.firstItem; });
  if (after == m_mapFrom.begin()) return at(i);
  return at(i).mid(std::prev(after)->skip);
}

void ListBuilder::mapFrom(qsizetype skip) {
  const auto next = qsizetype(m_list.m_starts.size());
  if (!m_list.m_mapFrom.empty() && m_list.m_mapFrom.back().firstItem == next) m_list.m_mapFrom.pop_back();
  m_list.m_mapFrom.push_back({next, skip});
}

void ListBuilder::add(const QString& item) {
  m_list.m_starts.push_back(m_list.m_text.size());
  m_list.m_text += item;
  m_list.m_text += u'\n';
}

UploadList ListBuilder::take() {
  m_list.m_text.squeeze();
  m_list.m_end = m_list.m_text.size();
  m_list.m_oneBreakEach = true;
  return std::exchange(m_list, UploadList());
}

UploadList splitListLines(QString text) {
  UploadList list;
  qsizetype end = text.indexOf(QChar(u'\0'));
  if (end < 0) end = text.size();

  qsizetype begin = 0;
  for (qsizetype i = 0; i < end; ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    list.m_starts.push_back(begin);
    if (c == u'\r' && i + 1 < end && text.at(i + 1) == u'\n') ++i;
    begin = i + 1;
  }
  if (begin < end) list.m_starts.push_back(begin);
  if (end < text.size())
    list.m_nulCut = UploadList::NulCut{qsizetype(list.m_starts.size()) + (begin < end ? 0 : 1), text.size() - end - 1};
  list.m_text = std::move(text);
  list.m_end = end;
  return list;
}

// Cuts the raw bytes of a list into items; false when codePage is unknown.
bool listOfBytes(const QByteArray& bytes, const QString& codePage, UploadList& items) {
  QString text;
  if (!decodeListText(bytes, codePage, text)) return false;
  UploadList list = splitListLines(std::move(text));
  if (list.m_nulCut) {
    if (const auto after = bytesAfterNul(bytes, listEncoding(bytes, codePage))) list.m_nulCut->unread = *after;
  }
  items = std::move(list);
  return true;
}

int loadListFile(const QString& path, const QString& codePage, UploadList& items) {
  if (!QFileInfo(path).isFile()) return -1;
  // Read-only; the platform has no sharing mode that would keep writers out meanwhile. The raw
  // bytes go as soon as they are decoded.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return -1;
  file.close();
  return listOfBytes(bytes, codePage, items) ? 0 : -1;
}

int readListFile(const QString& path, const QString& codePage, UploadList& items) {
  const bool standardInput = path == QLatin1String("-");
  const int fd = standardInput ? ::dup(STDIN_FILENO)
                               : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  QByteArray bytes;
  int error = 0;
  // A pipe's writer may take its time; the read blocks until it writes or closes (a signal ends the
  // program meanwhile, nothing having been sent).
  for (char buffer[65536];;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, qsizetype(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  if (error != 0) return error;
  return listOfBytes(bytes, codePage, items) ? 0 : EILSEQ;
}

QString listEndedAtNulLine(const UploadList::NulCut& cut) {
  return Said::tr("Список файлов обрывается на нулевом байте в строке %1; не прочитано байт: %2")
      .arg(cut.line)
      .arg(cut.unread);
}

}  // namespace diskferry
