#include "core/app_error.h"
#include "net/https_options.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kHex = u"0123456789abcdef0123456789ABCDEF00112233445566778899aabbccddeeff"_s;
const QByteArray kDigest = QByteArray::fromHex(kHex.toLatin1());
const QString kColons = QString::fromLatin1(kDigest.toHex(':'));
const QByteArray kOther(32, '\x5a');

TEST(PinnedFingerprints, StoredForms)
{
    const struct {
        const char *name;
        QString text;
        QList<QByteArray> digests;
    } cases[] = {
        {"empty", QString(), {}},
        {"blanks only", u" \n\t,"_s, {}},
        {"plain hex", kHex, {kDigest}},
        {"with colons", kColons, {kDigest}},
        {"upper case with colons", kColons.toUpper(), {kDigest}},
        {"one per line, CR LF", kHex + u"\r\n"_s + QString::fromLatin1(kOther.toHex()) + u"\r\n"_s, {kDigest, kOther}},
        {"commas and blanks", u" "_s + QString::fromLatin1(kOther.toHex(':')) + u" , "_s + kHex, {kOther, kDigest}},
        {"repeated once", kHex + u' ' + kColons, {kDigest}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsePinnedFingerprints(c.text), c.digests) << c.name;
}

TEST(PinnedFingerprints, BadEntryIsNamed)
{
    const struct {
        const char *name;
        QString text;
        QString entry;
    } cases[] = {
        {"too short", kHex.left(62), kHex.left(62)},
        {"too long", kHex + u"00"_s, kHex + u"00"_s},
        {"not hex", kHex.left(63) + u'g', kHex.left(63) + u'g'},
        {"SHA-1 length", kHex.left(40), kHex.left(40)},
        {"colon misplaced", kColons.left(2) + kColons.mid(3, 1) + u':' + kColons.mid(4), QString()},
        {"second entry bad", kHex + u",xyz"_s, u"xyz"_s},
        {"label in front", u"sha256="_s + kHex, u"sha256="_s + kHex},
    };
    for (const auto &c : cases) {
        try {
            parsePinnedFingerprints(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const AppError &error) {
            EXPECT_TRUE(error.message().startsWith(u"固定证书指纹有误："_s)) << c.name;
            if (!c.entry.isEmpty()) {
                EXPECT_TRUE(error.message().contains(u"“"_s + c.entry + u"”"_s)) << c.name;
            }
        }
    }
}

TEST(PinnedFingerprints, FormattedFormReadsBack)
{
    const QString stored = formatPinnedFingerprints({kDigest, kOther});
    EXPECT_EQ(stored, kColons.toUpper() + u'\n' + QString::fromLatin1(kOther.toHex(':').toUpper()));
    EXPECT_EQ(parsePinnedFingerprints(stored), (QList<QByteArray> {kDigest, kOther}));
}

TEST(HttpsOptionsFromStored, PlainValues)
{
    const HttpsOptions options = httpsOptionsFromStored(true, u"  /etc/intranet-ca.pem \n"_s, kHex);
    EXPECT_TRUE(options.enabled);
    EXPECT_EQ(options.extraCaFile, u"/etc/intranet-ca.pem"_s);
    EXPECT_EQ(options.pinnedSha256, QList<QByteArray> {kDigest});

    const HttpsOptions off = httpsOptionsFromStored(false, QString(), QString());
    EXPECT_FALSE(off.enabled);
    EXPECT_TRUE(off.extraCaFile.isEmpty());
    EXPECT_TRUE(off.pinnedSha256.isEmpty());
    EXPECT_THROW(httpsOptionsFromStored(false, QString(), u"nonsense"_s), AppError);
}

} // namespace
