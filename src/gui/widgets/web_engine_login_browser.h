#pragma once

#include "widgets/login_browser.h"

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace diskferry {

// The sign-in page view on Qt WebEngine. It keeps nothing on disk (cookies, cache and history live in
// memory and go with it) and trusts the system's roots plus the CA of caFile.
class WebEngineLoginBrowser : public LoginBrowser {
  Q_OBJECT

 public:
  explicit WebEngineLoginBrowser(const QString& caFile, QWidget* parent = nullptr);
  ~WebEngineLoginBrowser() override;

  void navigate(const QString& address) override;
  QWebEnginePage* page() const { return m_page; }

 private:
  QString m_caFile;
  QWebEngineProfile* m_profile = nullptr;
  QWebEnginePage* m_page = nullptr;
  QWebEngineView* m_view = nullptr;
};

}  // namespace diskferry
