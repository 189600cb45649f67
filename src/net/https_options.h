#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

// What an https visit may trust beyond the system's certificate authorities. Off by default:
// then an https address fails as it always has ("IOHandler value is not valid") and nothing
// is sent. There is no way to turn certificate checks off.
struct HttpsOptions {
    bool enabled = false;
    // A PEM file of further certificate authorities to trust (an intranet's own); empty: none.
    QString extraCaFile;
    // SHA-256 digests (32 bytes each) of server certificates accepted even when their chain
    // does not verify; the host name must still match.
    QList<QByteArray> pinnedSha256;
};

// Reads the stored text of the pinned fingerprints: SHA-256 digests in hex (either letter
// case), with or without ":" between the byte pairs, one per line or separated by commas or
// blanks; repeated digests are kept once. Raises AppError naming the first entry that is not a
// SHA-256 digest.
QList<QByteArray> parsePinnedFingerprints(QStringView text);

// The stored form of digests: upper-case hex pairs joined by ":", one per line.
QString formatPinnedFingerprints(const QList<QByteArray> &digests);

// The https options from the settings file's plain values: the switch, the extra CA file's
// path (blanks around it dropped) and the fingerprint text. Raises AppError for a bad
// fingerprint entry.
HttpsOptions httpsOptionsFromStored(bool enabled, const QString &extraCaFile, const QString &pinnedFingerprints);
