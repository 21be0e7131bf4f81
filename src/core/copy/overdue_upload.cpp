#include "copy/overdue_upload.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <optional>

#include "disk/disk_requests.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "http/transport_failure.h"

namespace diskferry {

namespace {

using std::chrono::milliseconds;

// The service's work on a received file grows with its size, and so does the wait for its answer
// (minutes for several gigabytes). Giving up too early reports a landed file as failed, the very
// fault this is for; asking too long only delays the next item, and Stop ends it at any time. So
// the questions go on for 5 minutes plus 1 minute per GiB (55 minutes for a 50 GiB file, the
// largest the service takes). The first question goes at once (the read time-out has already
// passed); the pauses after it begin at 1 s, so that a short hold costs little, and grow by half
// up to 10 s, so that a long one costs a question every 10 s.
constexpr milliseconds kBaseBound = std::chrono::minutes(5);
constexpr milliseconds kBoundPerGiB = std::chrono::minutes(1);
constexpr milliseconds kFirstPause{1000};
constexpr milliseconds kLongestPause{10000};

enum class Settled { Landed, Failed, Stopped, Unknown };

// Asks until the operation has ended, the questions and the pauses between them have used up the
// bound (counted as they last, so a slow status endpoint ends it as soon as pauses do; time held by
// Pause within a pause not counted), a question fails, or the user stops.
Settled awaitOperation(const DiskApi& api, RunControl& control, const std::string& operationId, milliseconds bound) {
  milliseconds pause = kFirstPause;
  milliseconds waited{0};
  for (;;) {
    if (control.stopped()) return Settled::Stopped;
    QElapsedTimer asked;
    asked.start();
    const std::optional<OperationStatus> status = requestOperationStatus(api, operationId);
    waited += milliseconds(asked.elapsed());
    // A Stop inside the question cuts it; otherwise a question that fails leaves the outcome unknown.
    if (!status) return control.stopped() ? Settled::Stopped : Settled::Unknown;
    if (*status == OperationStatus::Success) return Settled::Landed;
    if (*status == OperationStatus::Failed) return Settled::Failed;
    if (waited >= bound) return Settled::Unknown;
    const milliseconds next = std::min(pause, bound - waited);
    if (!control.wait(next)) return Settled::Stopped;
    waited += next;
    pause = std::min(kLongestPause, pause * 3 / 2);
  }
}

}  // namespace

milliseconds questionsBound(std::int64_t fileSize) {
  const double gib = static_cast<double>(std::max<std::int64_t>(fileSize, 0)) / static_cast<double>(1LL << 30);
  return kBaseBound + milliseconds(static_cast<std::int64_t>(gib * static_cast<double>(kBoundPerGiB.count())));
}

int settleOverdueUpload(const DiskApi& api, const UploadLink& link, std::int64_t fileSize, const HttpError& timeout,
                        QString& errorMessage, std::optional<milliseconds> bound) {
  switch (awaitOperation(api, api.http.runControl(), link.operationId, bound.value_or(questionsBound(fileSize)))) {
    case Settled::Landed:
      return 0;
    case Settled::Failed:
      errorMessage = kUploadFailedByService;
      break;
    case Settled::Stopped: {
      TransportFailure stop;
      stop.code = CURLE_ABORTED_BY_CALLBACK;
      errorMessage = QString::fromStdString(failureText(stop));
      break;
    }
    case Settled::Unknown:
      errorMessage = QString::fromUtf8(timeout.what());
      break;
  }
  return -1;
}

}  // namespace diskferry
