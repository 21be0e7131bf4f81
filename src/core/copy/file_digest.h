#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

class QIODevice;

namespace diskferry {

// The SHA-256 of a file from its start, in lowercase hex, read a piece at a time: a file of any
// size costs one piece of memory. goOn is asked between pieces; a false from it ends the reading
// with nothing, as does a file that cannot be read to its end.
std::optional<QByteArray> sha256Hex(QIODevice& file, const std::function<bool()>& goOn);

}  // namespace diskferry
