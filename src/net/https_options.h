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

// A line of the pinned fingerprints that is not what it should be: its number (from 1) and
// its text, blanks around it dropped.
struct PinLineProblem {
    qsizetype lineNumber = 0;
    QString line;

    bool operator==(const PinLineProblem &) const = default;
};

struct PinnedFingerprints {
    QList<QByteArray> digests; // SHA-256, 32 bytes each; each once, in the order written
    QList<PinLineProblem> badLines;
};

// The one reader of pinned fingerprints, for every place that reads or checks them (the
// settings file, the dialog, the headless service's start, --check, the visits). Lines end at
// LF (a CR before it dropped); "#" begins a comment that runs to the line's end. A line holds
// fingerprints separated by ",", ";" or blanks, or nothing. A fingerprint is 64 hex digits
// (either letter case) with, between its byte pairs, single ":" or blanks: as `openssl x509
// -fingerprint` prints it, or as a browser shows it. A line that holds anything else is bad:
// it pins nothing and is named, the other lines still pin. Full-width forms count as the plain
// ones.
PinnedFingerprints readPinnedFingerprints(QStringView text);

// The text that names a bad line (Chinese), for the dialog, standard error and --check.
QString pinLineProblemText(const PinLineProblem &problem);

// The stored form of digests: upper-case hex pairs joined by ":", one per line.
QString formatPinnedFingerprints(const QList<QByteArray> &digests);

// The https options from the settings file's plain values: the switch, the extra CA file's
// path (blanks around it dropped) and the fingerprint text, whose bad lines pin nothing.
HttpsOptions httpsOptionsFromStored(bool enabled, const QString &extraCaFile, const QString &pinnedFingerprints);
