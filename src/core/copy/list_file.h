#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace diskferry {

// The upload list file, read from the working directory at every Start.
inline constexpr const char* kListFileName = "list.txt";

// Decodes the raw content of an upload list. A leading mark chooses the encoding, tested in this
// order: EF BB BF UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16 big-endian (the mark is dropped);
// without one the text is read in codePage (an iconv name; empty means UTF-8). Bytes the encoding
// cannot decode become U+FFFD, so one damaged line does not take the rest of the list with it.
// Returns false only when iconv does not know codePage.
bool decodeListText(const QByteArray& bytes, const QString& codePage, QString& text);

// The items of the upload list, in file order. The decoded text is kept whole, with where each
// line starts: a list of separate texts would cost some 60 bytes more per line, several times the
// file's size for a list of short lines.
class UploadList {
 public:
  UploadList() = default;

  qsizetype size() const { return qsizetype(m_starts.size()); }
  bool isEmpty() const { return m_starts.empty(); }
  // Item i, without its line break: the local file's path as the user gave or the program found it.
  QString at(qsizetype i) const;
  // The part of item i whose levels are recreated under the destination: the whole item for a list
  // line; for a file found in a folder named on the command line, its path from the folder's own name
  // on ("/home/u/Photos/a/b.jpg" of the folder "/home/u/Photos" is "Photos/a/b.jpg").
  QString mappedAt(qsizetype i) const;

  // Where a NUL ended the text: its line (from 1), and how much of the list came after it unread
  // (bytes of the file for a loaded list, characters for a text cut into items).
  struct NulCut {
    qsizetype line = 0;
    qsizetype unread = 0;
  };
  const std::optional<NulCut>& endedAtNul() const { return m_nulCut; }

 private:
  friend UploadList splitListLines(QString text);
  friend bool listOfBytes(const QByteArray& bytes, const QString& codePage, UploadList& items);

  friend class ListBuilder;

  QString m_text;
  qsizetype m_end = 0;  // where the text ends: at its first NUL, or its size
  std::vector<qsizetype> m_starts;
  std::optional<NulCut> m_nulCut;
  // From which item on how many leading characters an item's mapping leaves out, in item order; none
  // for a list.
  struct MapFrom {
    qsizetype firstItem = 0;
    qsizetype skip = 0;
  };
  std::vector<MapFrom> m_mapFrom;
  // Each item ends with exactly one LF, whatever it holds (a built list: a name may end in CR).
  bool m_oneBreakEach = false;
};

// Builds a list item by item (the files of folders named on the command line).
class ListBuilder {
 public:
  // From the next item on, this many leading characters of an item are left out of its mapping.
  void mapFrom(qsizetype skip);
  // One item; it holds no line break.
  void add(const QString& item);
  UploadList take();

 private:
  UploadList m_list;
};

// The line that tells where a NUL ended the list, and how many bytes it left unread.
QString listEndedAtNulLine(const UploadList::NulCut& cut);

// Cuts a decoded text into items: a break is CR, LF or CR LF (LF CR is two breaks); a NUL ends the
// text; a break at the very end adds no empty item. Every line is kept as it stands.
UploadList splitListLines(QString text);

// Loads the list file at path into items. 0 when it is an existing file (a symbolic link to one
// counts) that could be read; -1 when it is missing, is not a file, cannot be opened or read, or
// codePage is unknown. items is written only on 0.
int loadListFile(const QString& path, const QString& codePage, UploadList& items);

// Reads a list for the command line: "-" is standard input, and any file that can be read is a list
// (a FIFO, /dev/stdin, a process substitution). 0, or the system's error number of what failed
// (ENOENT: there is no such file); EILSEQ when codePage is unknown. items is written only on 0.
int readListFile(const QString& path, const QString& codePage, UploadList& items);

}  // namespace diskferry
