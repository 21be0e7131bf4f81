// glib's headers name struct members "signals", a word Qt's headers take for a keyword: they go
// first.
// clang-format off
#include <libsecret/secret.h>
// clang-format on

#include "auth/kept_sign_in.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <utility>

#include "auth/oauth2_authenticator.h"
#include "http/bounded_json.h"

namespace diskferry {

namespace {

using Schema = std::unique_ptr<SecretSchema, decltype(&secret_schema_unref)>;

// Store, lookup, clear and search all build their schema here, so they agree on its name and
// attributes. With SECRET_SCHEMA_NONE libsecret matches the schema name too: after a change of the
// name, entries kept earlier are no longer found. The nullptr ends the attribute list.
Schema schema() {
  return Schema(secret_schema_new("io.github.diskferry.SignIn", SECRET_SCHEMA_NONE, "api_base",
                                  SECRET_SCHEMA_ATTRIBUTE_STRING, "client_id", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr),
                &secret_schema_unref);
}

// The service's own words for a failure, after the program's.
QString problemText(GError* error) {
  // Takes ownership of error and frees it, so a caller must not touch it afterwards. A null error
  // is allowed and gives the program's words alone.
  QString text = Said::tr("хранилище паролей (Secret Service) недоступно");
  if (error) {
    text += QStringLiteral(": ") + QString::fromUtf8(error->message);
    g_error_free(error);
  }
  return text;
}

// The secret wiped from memory as it is freed.
struct FreeSecret {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};

// The kept entries for the attributes that lie in a locked keyring, found without unlocking anything.
// Nothing is found when the service cannot be asked.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  // The list owns one reference to each item; a copy would release them twice.
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { clear(); }
  void clear() {
    g_list_free_full(items, g_object_unref);
    items = nullptr;
  }
};

// Adds to locked without emptying it first, so a caller that searches again clears the list in
// between.
void lockedEntries(const SecretSchema* entry, const QByteArray& apiBase, const QByteArray& clientId, ItemList& locked) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return;
  }
  GHashTable* attributes =
      secret_attributes_build(entry, "api_base", apiBase.constData(), "client_id", clientId.constData(), nullptr);
  // SECRET_SEARCH_ALL asks for every match, not just the first. SECRET_SEARCH_UNLOCK is left out,
  // so the search itself prompts nobody.
  GList* found = secret_service_search_sync(service, entry, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_clear_error(&error);
  for (GList* l = found; l; l = l->next) {
    // An item put into locked needs its own reference, since the one held by found is released
    // below.
    if (secret_item_get_locked(SECRET_ITEM(l->data)))
      locked.items = g_list_prepend(locked.items, g_object_ref(l->data));
  }
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
}

// Whether the user sits at a desktop where the service can ask for the keyring's password.
bool desktopSession() {
  // A variable that is set but empty counts as unset; either one with a value is enough.
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// A missing member and one that is no string both give an empty text, so the reader below treats
// them like an empty value.
QString text(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) return {};
  return QString::fromUtf8(member->value.GetString(), qsizetype(member->value.GetStringLength()));
}

}  // namespace

QByteArray tokenSetText(const TokenSet& tokens) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const auto put = [&writer](const char* name, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    writer.Key(name);
    writer.String(bytes.constData(), rapidjson::SizeType(bytes.size()));
  };
  writer.StartObject();
  put("access_token", tokens.accessToken);
  put("refresh_token", tokens.refreshToken);
  // An unknown expiry is left out rather than written empty. Qt::ISODate drops fractions of a
  // second: 15:00:00.500 at UTC+3 is written as 12:00:00Z.
  if (tokens.accessTokenExpiry) put("expires_at", tokens.accessTokenExpiry->toUTC().toString(Qt::ISODate));
  writer.EndObject();
  return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

std::optional<TokenSet> readTokenSetText(const QByteArray& bytes) {
  rapidjson::Document doc;
  if (!parseBoundedJson(bytes.constData(), std::size_t(bytes.size()), doc) || !doc.IsObject()) return std::nullopt;
  TokenSet tokens{text(doc, "access_token"), text(doc, "refresh_token"), std::nullopt};
  // Whatever can write to the keyring can write this entry: it is held to what a token answer is.
  if (!acceptableAccessToken(tokens.accessToken)) return std::nullopt;
  // No expiry means an unknown one and is accepted, but one that is present and unreadable rejects
  // the whole entry.
  if (const QString expiry = text(doc, "expires_at"); !expiry.isEmpty()) {
    const QDateTime when = QDateTime::fromString(expiry, Qt::ISODate);
    if (!when.isValid()) return std::nullopt;
    tokens.accessTokenExpiry = when;
  }
  // An empty access token passes the check above, so an entry with only a refresh token is still
  // good; one with neither is not.
  if (tokens.accessToken.isEmpty() && tokens.refreshToken.isEmpty()) return std::nullopt;
  return tokens;
}

KeptSignIn::KeptSignIn(QString apiBase, QString clientId)
    : m_apiBase(std::move(apiBase)), m_clientId(std::move(clientId)) {}

std::optional<TokenSet> KeptSignIn::load(QString& problem) const {
  const Schema entry = schema();
  const QByteArray apiBase = m_apiBase.toUtf8();
  const QByteArray clientId = m_clientId.toUtf8();
  // A locked keyring hides its entry from the lookup, which would read as no sign-in at all.
  ItemList locked;
  lockedEntries(entry.get(), apiBase, clientId, locked);
  if (locked.items && desktopSession()) {
    GError* error = nullptr;
    secret_service_unlock_sync(nullptr, locked.items, nullptr, nullptr, &error);
    g_clear_error(&error);
    // The unlock's own result is not consulted: a second search decides. If the user dismissed the
    // prompt, the item turns up locked again and load reports that.
    locked.clear();
    lockedEntries(entry.get(), apiBase, clientId, locked);
  }
  if (locked.items) {
    problem = keyringLockedText();
    return std::nullopt;
  }
  // An unreachable service leaves the locked list empty as well, so it is this lookup that reports
  // the failure.
  GError* error = nullptr;
  const std::unique_ptr<gchar, FreeSecret> secret(secret_password_lookup_sync(
      entry.get(), nullptr, &error, "api_base", apiBase.constData(), "client_id", clientId.constData(), nullptr));
  if (error) {
    problem = problemText(error);
    return std::nullopt;
  }
  if (!secret) return std::nullopt;
  return readTokenSetText(QByteArray(secret.get()));
}

bool KeptSignIn::keep(const TokenSet& tokens, QString& problem) const {
  const Schema entry = schema();
  QByteArray secret = tokenSetText(tokens);
  // The label is only for people to read; the entry is found by its attributes.
  const QByteArray label = QStringLiteral("diskferry: вход в %1").arg(m_apiBase).toUtf8();
  GError* error = nullptr;
  // The temporary byte arrays live until the end of this full expression, which is enough because
  // the call is synchronous.
  const gboolean kept = secret_password_store_sync(
      entry.get(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr, &error, "api_base",
      m_apiBase.toUtf8().constData(), "client_id", m_clientId.toUtf8().constData(), nullptr);
  // Overwrites this buffer before it is freed, and only after the store has returned, since the
  // call reads these bytes.
  secret.fill('\0');
  if (!kept || error) {
    problem = problemText(error);
    return false;
  }
  return true;
}

bool KeptSignIn::forget(QString& problem) const {
  const Schema entry = schema();
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(entry.get(), nullptr, &error, "api_base", m_apiBase.toUtf8().constData(), "client_id",
                                 m_clientId.toUtf8().constData(), nullptr);
  // The error is checked first because a false result alone also means that no entry matched.
  if (error) {
    problem = problemText(error);
    return false;
  }
  return removed;
}

}  // namespace diskferry
