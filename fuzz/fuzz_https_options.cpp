// The stored https settings: the pinned-fingerprint text either gives SHA-256 digests (32
// bytes each, none twice) that read back the same from their stored form, or is refused with
// a message naming an entry of the text; the options from plain values carry the switch and
// the trimmed CA path as given.
#include "core/app_error.h"
#include "net/https_options.h"

#include <QSet>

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
    QList<QByteArray> digests;
    try {
        digests = parsePinnedFingerprints(text);
    } catch (const AppError &error) {
        const QString &message = error.message();
        const qsizetype open = message.indexOf(u'“');
        const qsizetype close = message.lastIndexOf(u'”');
        check(open >= 0 && close > open);
        const QString entry = message.mid(open + 1, close - open - 1);
        check(!entry.isEmpty() && text.contains(entry));
        check(httpsOptionsFromStored(true, QString(), QString()).pinnedSha256.isEmpty());
        return 0;
    }
    QSet<QByteArray> seen;
    for (const QByteArray &digest : digests) {
        check(digest.size() == 32);
        check(!seen.contains(digest));
        seen.insert(digest);
    }
    check(parsePinnedFingerprints(formatPinnedFingerprints(digests)) == digests);
    const HttpsOptions options = httpsOptionsFromStored(size % 2 == 0, text, text);
    check(options.enabled == (size % 2 == 0));
    check(options.extraCaFile == text.trimmed());
    check(options.pinnedSha256 == digests);
    return 0;
}
