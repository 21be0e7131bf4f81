#pragma once

#include "widgets/oauth_web_form.h"

namespace diskferry {

class Console;
struct Settings;

// diskferry sign-in: the window's web-login dialog and code exchange on their own, the resulting
// tokens kept in the Secret Service (KeptSignIn). Asks the Secret Service first: without one, it says
// so and shows nothing. makeBrowser gives the dialog's page view (the web view when empty). Needs a
// QApplication; the exit code.
int runSignInCommand(const Settings& settings, Console& console, Tfrm_OAuthWebForm::BrowserFactory makeBrowser = {});

}  // namespace diskferry
