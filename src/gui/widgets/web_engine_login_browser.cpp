#include "widgets/web_engine_login_browser.h"

#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "net/trust_store.h"

namespace diskferry {

namespace {

// The engine tells when the top page has loaded, but nothing of a frame's load. Every request that
// loads a frame's document passes here, though, redirect hops included, once the navigation has been
// allowed; so a frame's navigation is reported when its request goes out, whether or not anything
// answers it (nothing does at the redirect URI).
class FrameNavigations : public QWebEngineUrlRequestInterceptor {
 public:
  explicit FrameNavigations(LoginBrowser* browser) : QWebEngineUrlRequestInterceptor(browser), m_browser(browser) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeSubFrame) return;
    // Reported from the event loop, not from inside the engine's call.
    QMetaObject::invokeMethod(
        m_browser,
        [browser = m_browser, address = info.requestUrl().toString(QUrl::FullyEncoded)] {
          emit browser->navigationCompleted(address);
        },
        Qt::QueuedConnection);
  }

 private:
  LoginBrowser* m_browser;
};

class LoginPage : public QWebEnginePage {
 public:
  LoginPage(QWebEngineProfile* profile, LoginBrowser* browser) : QWebEnginePage(profile), m_browser(browser) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return !m_browser->allowNavigation || m_browser->allowNavigation(url.toString(QUrl::FullyEncoded));
  }

 private:
  LoginBrowser* m_browser;
};

}  // namespace

WebEngineLoginBrowser::WebEngineLoginBrowser(const QString& caFile, QWidget* parent)
    : LoginBrowser(parent), m_caFile(caFile) {
  // A profile without a storage name is off the record: the code and the service's cookies never
  // reach a file.
  m_profile = new QWebEngineProfile(this);
  m_page = new LoginPage(m_profile, this);
  // The failed load at the redirect URI would show an error page naming the address, code included.
  m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  m_page->setUrlRequestInterceptor(new FrameNavigations(this));

  m_view = new QWebEngineView(this);
  m_view->setPage(m_page);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_view);
  setFocusProxy(m_view);

  connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
        info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
      emit navigationCompleted(info.url().toString(QUrl::FullyEncoded));
  });
  connect(m_page, &QWebEnginePage::titleChanged, this, &LoginBrowser::titleChanged);

  // A page the system's roots do not vouch for is still trusted when the configured CA does, for
  // exactly the host asked for. Every other certificate error is refused.
  connect(m_page, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
    QWebEngineCertificateError decision = error;
    QList<QByteArray> chain;
    for (const QSslCertificate& cert : error.certificateChain()) chain.append(cert.toDer());
    if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid && error.isOverridable() &&
        TrustStore(m_caFile).caFileVouchesFor(chain, error.url().host()))
      decision.acceptCertificate();
    else
      decision.rejectCertificate();
  });
}

WebEngineLoginBrowser::~WebEngineLoginBrowser() {
  // The page must go before its profile.
  delete m_view;
  delete m_page;
}

void WebEngineLoginBrowser::navigate(const QString& address) { m_page->load(QUrl(address)); }

}  // namespace diskferry
