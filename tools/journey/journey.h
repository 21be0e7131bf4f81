#pragma once

#include <QString>
#include <QStringList>

namespace diskferry {

class TfrmYaDisk;

struct JourneyOptions {
  QString folder;          // the first-level folder chosen as destination; empty keeps the root
  QString screenshotDir;   // where the four screenshots go; empty for none
  int stepTimeoutMs = 120000;
};

struct JourneyResult {
  bool completed = false;  // every step was carried out
  QString failure;         // the step that could not be, when not completed
  QStringList log;         // the window's log at the end
  QString label;           // Label1 at the end
  QString destination;     // Edit2 when Start was pressed
};

// The user's whole journey in a shown main window: sign in on the service's consent page ("Разрешить"
// pressed in the page), expand the root with the keyboard, select the folder, press Start. Screenshots
// are taken after start-up, of the sign-in page, of the filled tree and after the run.
JourneyResult runJourney(TfrmYaDisk& window, const JourneyOptions& options);

}  // namespace diskferry
