// The stored https settings: the pinned-fingerprint text gives SHA-256 digests (32 bytes each,
// none twice) that read back the same from their stored form, and names each line it could not
// read, with its number and text, which pin nothing; the options from plain values carry the
// switch, the trimmed CA path and the digests.
#include "net/https_options.h"

#include <QSet>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const PinnedFingerprints read = readPinnedFingerprints(text);
    QSet<QByteArray> seen;
    for (const QByteArray &digest : read.digests) {
        check(digest.size() == 32);
        check(!seen.contains(digest));
        seen.insert(digest);
    }
    const QStringList lines = text.split(u'\n');
    qsizetype previous = 0;
    for (const PinLineProblem &bad : read.badLines) {
        check(bad.lineNumber > previous && bad.lineNumber <= lines.size());
        previous = bad.lineNumber;
        check(!bad.line.isEmpty() && lines.at(bad.lineNumber - 1).contains(bad.line));
        check(pinLineProblemText(bad).contains(bad.line));
        // A bad line alone pins nothing.
        check(readPinnedFingerprints(lines.at(bad.lineNumber - 1)).digests.isEmpty());
    }
    const PinnedFingerprints again = readPinnedFingerprints(formatPinnedFingerprints(read.digests));
    check(again.digests == read.digests && again.badLines.isEmpty());
    const HttpsOptions options = httpsOptionsFromStored(size % 2 == 0, text, text);
    check(options.enabled == (size % 2 == 0));
    check(options.extraCaFile == text.trimmed());
    check(options.pinnedSha256 == read.digests);
    return 0;
}
