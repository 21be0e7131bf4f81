#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace diskferry {

// The settings file with one value set, every other line as it stood (comments, other keys, their
// order, the line ends): the key's lines of its section are replaced, or the key is added at the end
// of its section, or the section at the end of the file. A value that QSettings would read otherwise
// than as it stands (a comma, a quote, a blank at an end) is written quoted.
QByteArray withIniValue(const QByteArray& text, const QString& section, const QString& key, const QString& value);

// Writes one value back into the settings file: the file of that name, or the target of a link at that
// name. Under a lock that two runs take in turn, the file is read again, changed and written whole, the
// user's alone (config/own_file.h). False, with the reason, when it cannot be.
bool writeSetting(const QString& filePath, const QString& section, const QString& key, const QString& value,
                  QString& problem);
// The same for several keys of one section, in one write: a reader sees all of them changed or none.
bool writeSettings(const QString& filePath, const QString& section, const QList<std::pair<QString, QString>>& values,
                   QString& problem);

}  // namespace diskferry
