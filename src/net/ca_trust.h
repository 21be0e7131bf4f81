#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace diskferry {

// True when the presented chain (DER, the server's own certificate first) leads to a CA of the PEM
// file caFile alone and the server's certificate is valid now and names host. The system's roots
// play no part: this decides only whether the configured CA vouches for the server.
bool chainTrustedByCaFile(const QList<QByteArray>& derChain, const QString& caFile, const QString& host);

}  // namespace diskferry
