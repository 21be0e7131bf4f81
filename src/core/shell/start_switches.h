#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace diskferry {

// The sign-in browser (Chromium inside Qt WebEngine) takes switches from the window's arguments after
// --webEngineArgs and from QTWEBENGINE_CHROMIUM_FLAGS. It gets only those the program may need to
// start and draw: rendering switches a graphics driver or a virtual display needs (--disable-gpu,
// --use-gl=..., ...), --no-sandbox (without it the browser does not start as root or where user
// namespaces are off), --disable-dev-shm-usage, the scale factor and the language. Anything else
// could turn a check off, open the browser to others or write the sign-in code somewhere
// (certificate errors ignored, a remote debugging port, logging of addresses), so it is dropped.
// A switch is allowed only as written: "--name" or "--name=value", the name in lower case as
// Chromium spells it, nothing before the dashes.
bool browserSwitchAllowed(std::string_view argument);

// What precedes the browser's own arguments among the window's.
inline constexpr std::string_view kBrowserArgumentsMarker = "--webEngineArgs";

// Whether an argument before --webEngineArgs is a switch the window takes: one of the toolkit's own
// (-platform, -style, ...) or an allowed browser switch.
bool windowSwitch(std::string_view argument);

// The window's arguments that reach the toolkit and the browser, and those dropped. Before
// --webEngineArgs a switch stays when it is one of the toolkit's own (-platform xcb, -style ...) or
// an allowed browser switch, and an argument that is no switch (xcb) stays; after it every argument
// is the browser's. The first, the program's name, always stays.
struct WindowArguments {
  std::vector<char*> kept;
  std::vector<std::string> dropped;
};
WindowArguments windowArguments(int argc, char** argv);

// A QTWEBENGINE_CHROMIUM_FLAGS value (switches separated by blanks, as Qt WebEngine cuts it) with
// only the allowed switches; a value holding nothing else comes back as it is. What was dropped is
// added to dropped.
std::string allowedBrowserFlags(std::string_view flags, std::vector<std::string>& dropped);

// The platform the toolkit is asked for: the value of the last -platform among the window's
// arguments, else platformVariable (QT_QPA_PLATFORM's value, or null).
std::string chosenPlatform(const std::vector<char*>& windowArguments, const char* platformVariable);

// Whether a window has nowhere to show: no display server is named (display and waylandDisplay, the
// values of DISPLAY and WAYLAND_DISPLAY, are empty) and every platform of the choice (a list
// separated by ';', tried in turn, each perhaps with ":options") is one that shows windows on a
// display server (xcb, wayland) or none is chosen, which lets the toolkit pick one of those.
bool displayMissing(std::string_view platform, std::string_view display, std::string_view waylandDisplay);

// The one warning line for switches dropped, without their values.
QString droppedSwitchesLine(const std::vector<std::string>& dropped);

// Variables taken out of the environment before any library reads them: libcurl (through OpenSSL)
// and the browser write every TLS session secret to the file SSLKEYLOGFILE names, and
// QTWEBENGINE_REMOTE_DEBUGGING opens a debugging port to the sign-in browser.
inline constexpr const char* kUnsafeVariables[] = {"SSLKEYLOGFILE", "QTWEBENGINE_REMOTE_DEBUGGING"};

}  // namespace diskferry
