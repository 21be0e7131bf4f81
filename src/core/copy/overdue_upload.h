#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace diskferry {

class HttpError;
struct DiskApi;
struct UploadLink;

// How long the service's word on an upload's operation is waited for: 5 minutes plus 1 minute per GiB
// of the file.
std::chrono::milliseconds questionsBound(std::int64_t fileSize);

// Settles an upload whose body went out whole but whose answer did not come within the read
// time-out (answerOverdue): the service may hold its answer until it has processed the file, so
// the file may well have landed. The upload link's operation is asked until it reads success or
// failed, with growing pauses between the questions (the run control of the API's client: Pause holds
// them, Stop ends them), for as long as bound: by default 5 minutes plus 1 minute per GiB of the file,
// the questions' own time counted with the pauses'.
//
// 0 when the operation succeeded. Otherwise -1 with errorMessage: the service's failure; what a
// stopped item reads ("Connection Closed Gracefully.") after a Stop; or the time-out's own text when
// the service never said (no operation id, a question that failed, the time up).
int settleOverdueUpload(const DiskApi& api, const UploadLink& link, std::int64_t fileSize, const HttpError& timeout,
                        QString& errorMessage, std::optional<std::chrono::milliseconds> bound = std::nullopt);

// The item's message when the service says the upload failed.
inline const QString kUploadFailedByService =
    QStringLiteral("The service reports that the upload failed; its answer had not come within the read time-out.");

}  // namespace diskferry
