#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diskferry {

// Whether a command-line switch of the sign-in browser (Chromium's, which Qt WebEngine takes from
// the program's arguments and from QTWEBENGINE_CHROMIUM_FLAGS) turns a check off or opens the
// browser to others: certificate errors ignored, web security or site isolation off, insecure
// origins treated as secure, a remote debugging port or pipe, TLS secrets or the network log (which
// holds the sign-in code) written to a file. Rendering switches a graphics driver may need
// (--disable-gpu, ...) are not among them, nor is --no-sandbox, without which the browser does not
// start as root or where user namespaces are off.
bool weakensChecks(std::string_view argument);

// The program's arguments without such switches; the first, the program's name, always stays.
std::vector<char*> withoutWeakeningSwitches(int argc, char** argv);

// A QTWEBENGINE_CHROMIUM_FLAGS value (switches separated by blanks, as Qt WebEngine cuts it)
// without such switches; a value without any comes back as it is.
std::string withoutWeakeningFlags(std::string_view flags);

// Variables taken out of the environment before any library reads them: libcurl (through OpenSSL)
// and the browser write every TLS session secret to the file SSLKEYLOGFILE names, and
// QTWEBENGINE_REMOTE_DEBUGGING opens a debugging port to the sign-in browser.
inline constexpr const char* kUnsafeVariables[] = {"SSLKEYLOGFILE", "QTWEBENGINE_REMOTE_DEBUGGING"};

}  // namespace diskferry
