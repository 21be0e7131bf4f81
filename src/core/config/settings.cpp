#include "config/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace diskferry {

QString Settings::defaultFilePath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(base).filePath(QStringLiteral("diskferry/diskferry.ini"));
}

namespace {

// QSettings splits an unquoted value at commas; the pieces are joined back so that
// a value is always the text that stands in the file.
QString text(const QSettings& ini, const char* key) {
  const QVariant value = ini.value(QLatin1String(key));
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
  return value.toString().trimmed();
}

// "oauth/client_id" as the file shows it: "[oauth] client_id".
QString shownKey(const QString& key) {
  const qsizetype slash = key.indexOf(QLatin1Char('/'));
  return slash < 0 ? key : QStringLiteral("[%1] %2").arg(key.left(slash), key.mid(slash + 1));
}

}  // namespace

Settings Settings::load(const QString& path) {
  Settings s;
  s.filePath = path;
  s.fileFound = QFileInfo(path).isFile();
  s.codepage = QStringLiteral("UTF-8");
  if (!s.fileFound) return s;

  const QSettings ini(path, QSettings::IniFormat);
  s.apiBase = text(ini, "disk/api_base");
  while (s.apiBase.endsWith(QLatin1Char('/'))) s.apiBase.chop(1);  // request paths are joined to it
  s.authorizationEndpoint = text(ini, "oauth/authorization_endpoint");
  s.tokenEndpoint = text(ini, "oauth/token_endpoint");
  s.deviceCodeEndpoint = text(ini, "oauth/device_code_endpoint");
  s.clientId = text(ini, "oauth/client_id");
  s.clientSecret = text(ini, "oauth/client_secret");
  s.redirectUri = text(ini, "oauth/redirect_uri");
  s.accessToken = text(ini, "oauth/access_token");
  s.refreshToken = text(ini, "oauth/refresh_token");
  s.accessTokenExpiry = text(ini, "oauth/access_token_expiry");
  s.caFile = text(ini, "tls/ca_file");
  if (const QString cp = text(ini, "list/codepage"); !cp.isEmpty()) s.codepage = cp;

  // A value that cannot be read is named rather than taken for the default: a run the user asked to
  // skip unchanged files or to retry must not quietly do neither.
  const auto keep = [&s](const QString& key, const QString& value) {
    if (s.badValue.isEmpty()) s.badValue = s.badValueMessage(key, value);
  };
  const auto flag = [&ini, &keep](const char* key, bool& value) {
    const QString given = text(ini, key);
    if (given.isEmpty()) return;
    if (given.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || given == QLatin1String("1"))
      value = true;
    else if (given.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || given == QLatin1String("0"))
      value = false;
    else
      keep(QLatin1String(key), given);
  };
  const auto number = [&ini, &keep](const char* key, int least, int most, int& value) {
    const QString given = text(ini, key);
    if (given.isEmpty()) return;
    bool isNumber = false;
    const int read = given.toInt(&isNumber);
    if (isNumber && read >= least && read <= most)
      value = read;
    else
      keep(QLatin1String(key), given);
  };
  flag("copy/skip_identical", s.skipIdentical);
  number("copy/retries", 0, kMaxRetries, s.retries);
  flag("copy/trust_ensured_folders", s.trustEnsuredFolders);
  number("copy/parallel", 1, kMaxParallel, s.parallel);
  flag("copy/read_ahead", s.readAhead);
  flag("copy/verify", s.verify);
  return s;
}

QString Settings::missingMessage(const QString& key) const {
  if (!fileFound)
    return QCoreApplication::translate("diskferry", "Ошибка настройки: не найден файл настроек \"%1\"").arg(filePath);
  return QCoreApplication::translate("diskferry", "Ошибка настройки: в файле настроек \"%1\" не задан параметр %2").arg(filePath, shownKey(key));
}

QString Settings::badValueMessage(const QString& key, const QString& value) const {
  return QCoreApplication::translate("diskferry", "Ошибка настройки: в файле настроек \"%1\" неверное значение параметра %2: \"%3\"")
      .arg(filePath, shownKey(key), value);
}

}  // namespace diskferry
