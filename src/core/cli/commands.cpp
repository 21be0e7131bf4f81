/*
 * Turns a parsed command line into an exit code, handing sign-out, copy and device sign-in to
 * their own functions; Settings::load() runs only for those three, so help, version and usage
 * mistakes are answered without it.
 */
#include "cli/commands.h"

#include "auth/kept_sign_in.h"
#include "cli/console.h"
#include "config/settings.h"
#include "shell/said.h"

namespace diskferry {

int runSignOutCommand(const Settings& settings, Console& console) {
  // The API base is tested first: with both values empty, only disk/api_base is reported.
  for (const auto& [key, value] : {std::pair{"disk/api_base", &settings.apiBase}, {"oauth/client_id", &settings.clientId}}) {
    if (value->isEmpty()) {
      console.problem(settings.missingMessage(QLatin1String(key)));
      return kExitNotStarted;
    }
  }
  QString problem;
  // False with an empty problem means nothing was kept, which still ends in kExitDone, so a
  // repeated sign-out succeeds; problem must therefore start empty.
  if (KeptSignIn(settings.apiBase, settings.clientId).forget(problem)) {
    console.line(Said::tr("Сохранённый вход в Яндекс Диск удалён"));
  } else if (problem.isEmpty()) {
    console.line(Said::tr("Сохранённого входа в Яндекс Диск нет"));
  } else {
    console.problem(Said::tr("Сохранённый вход не удалён: ") + problem);
    return kExitFailed;
  }
  return kExitDone;
}

int runCommand(const Invocation& invocation, Console& console) {
  switch (invocation.kind) {
    case Invocation::Kind::Help:
    case Invocation::Kind::Version:
      // raw() adds no line end, so the text has to bring its own.
      console.raw(invocation.text);
      return kExitDone;
    case Invocation::Kind::Usage:
      console.problem(invocation.text);
      return kExitNotStarted;
    case Invocation::Kind::SignOut:
      return runSignOutCommand(Settings::load(), console);
    case Invocation::Kind::Copy:
      return runCopyCommand(invocation.copy, Settings::load(), console);
    case Invocation::Kind::DeviceSignIn:
      return runDeviceSignInCommand(Settings::load(), console);
    // Named here instead of under a default, so that a compiler's switch warning can point out a
    // kind added later.
    case Invocation::Kind::Window:
    case Invocation::Kind::SignIn:
      break;
  }
  return kExitNotStarted;
}

}  // namespace diskferry
