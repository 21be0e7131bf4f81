#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <exception>
#include <memory>

#include "window/command_scope.h"
#include "window/main_window.h"
#include "window/message_box.h"
#include "widgets/oauth_web_form.h"
#include "auth/redirect_address.h"
#include "widgets/web_engine_login_browser.h"

namespace diskferry {

LoginBrowser* TfrmYaDisk::createLoginBrowser(QWidget* parent) {
  return new WebEngineLoginBrowser(m_settings.caFile, parent);
}

void TfrmYaDisk::cmbConnectYandexClick() {
  CommandScope command(*this);
  if (!command) return;

  // Without these no sign-in can start; the user is told which one the settings file lacks.
  const std::pair<const char*, const QString*> needed[] = {
      {"oauth/client_id", &m_settings.clientId},
      {"oauth/authorization_endpoint", &m_settings.authorizationEndpoint},
      {"oauth/token_endpoint", &m_settings.tokenEndpoint},
      {"oauth/redirect_uri", &m_settings.redirectUri}};
  for (const auto& [key, value] : needed) {
    if (value->isEmpty()) {
      MessageBox::show(MessageBox::Icon::Warning, windowTitle(), m_settings.missingMessage(QLatin1String(key)));
      return;
    }
  }

  // Only a successful sign-in brings them back, by its fill of the tree.
  command.disable({TreeViewYaDisk, Button1}, {});

  // After every closing of the dialog, also when it could not be shown; the guard goes with the
  // command's end.
  const auto renew = qScopeGuard([this] { ListIndexExpanding = std::make_unique<QStringList>(); });

  const std::unique_ptr<Tfrm_OAuthWebForm> wf(
      new Tfrm_OAuthWebForm(this, [this](QWidget* parent) { return createLoginBrowser(parent); }));
  wf->OnTitleChanged = [this](const QString& ATitle, bool& DoCloseWebView) { TitleChanged(ATitle, DoCloseWebView); };
  // Every report gives the guard back as it leaves: the modal dialog keeps the window's commands out
  // while it is open.
  wf->OnAfterRedirect = [this, &command](const QString& AURL, bool& DoCloseWebView) {
    const auto leaving = qScopeGuard([&command] { command.release(); });
    AfterRedirect(AURL, DoCloseWebView);
  };
  wf->ShowModalWithURL(OAuth2Authenticator1.AuthorizationRequestURI());
}

void TfrmYaDisk::AfterRedirect(const QString& AURL, bool& DoCloseWebView) {
  try {
    switch (classifyRedirect(AURL, m_settings.redirectUri)) {
      case RedirectKind::Error:
        DoCloseWebView = true;
        log(QStringLiteral("Ошибка авторизации на Яндекс Диске, код: ") + redirectValue(AURL));
        break;
      case RedirectKind::Code: {
        // Set before anything that can fail: the dialog closes whatever follows.
        DoCloseWebView = true;
        OAuth2Authenticator1.AuthCode = redirectValue(AURL);
        OAuth2Authenticator1.ChangeAuthCodeToAccesToken();
        Token = OAuth2Authenticator1.AccessToken;
        QString ResposeText;
        const int CodeResponse = GetListFoldersYandexDisk(QStringLiteral("/"), ResposeText);
        if (CodeResponse == 200) {
          log(QStringLiteral("Авторизация выполнена успешно..."));
          firstLevelFill(ResposeText, true);
        } else {
          log(QStringLiteral("Ошибка выполнения авторизации, ") + ResposeText);
        }
        break;
      }
      case RedirectKind::Other:
        break;
    }
  } catch (const std::exception& error) {
    log(QString::fromUtf8(error.what()));
  }
}

void TfrmYaDisk::TitleChanged(const QString&, bool&) {}

}  // namespace diskferry
