#include "net/https_options.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kHex = u"0123456789abcdef0123456789ABCDEF00112233445566778899aabbccddeeff"_s;
const QByteArray kDigest = QByteArray::fromHex(kHex.toLatin1());
const QString kColons = QString::fromLatin1(kDigest.toHex(':'));
const QByteArray kOther(32, '\x5a');

TEST(PinnedFingerprints, StoredForms)
{
    const QString spaced = QString::fromLatin1(kDigest.toHex(' ')); // as a browser shows it
    const QString fullWidth = QString(kHex).replace(u'0', u'０').replace(u'A', u'Ａ'); // typed with an IME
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
        {"blanks between the byte pairs", spaced, {kDigest}},
        {"one per line, CR LF", kHex + u"\r\n"_s + QString::fromLatin1(kOther.toHex()) + u"\r\n"_s, {kDigest, kOther}},
        {"commas and blanks", u" "_s + QString::fromLatin1(kOther.toHex(':')) + u" , "_s + kHex, {kOther, kDigest}},
        {"semicolon", kHex + u";"_s + QString::fromLatin1(kOther.toHex()), {kDigest, kOther}},
        {"repeated once", kHex + u' ' + kColons, {kDigest}},
        {"a comment after the pin", kColons + u" # web01"_s, {kDigest}},
        {"a comment without a blank", kHex + u"#web01 (until 2027)"_s, {kDigest}},
        {"a comment line", u"# intranet servers\n"_s + kHex, {kDigest}},
        {"full-width forms", fullWidth + u"，"_s + QString::fromLatin1(kOther.toHex()) + u" ＃ web01"_s,
            {kDigest, kOther}},
    };
    for (const auto &c : cases) {
        const PinnedFingerprints read = readPinnedFingerprints(c.text);
        EXPECT_EQ(read.digests, c.digests) << c.name;
        EXPECT_TRUE(read.badLines.isEmpty()) << c.name << ": " << read.badLines.value(0).line.toStdString();
    }
}

// A line that is not exactly fingerprints is named with its number and pins nothing; the other
// lines still pin.
TEST(PinnedFingerprints, BadLineIsNamedAndPinsNothing)
{
    const struct {
        const char *name;
        QString line;
    } cases[] = {
        {"too short", kHex.left(62)},
        {"too long", kHex + u"00"_s},
        {"not hex", kHex.left(63) + u'g'},
        {"SHA-1 length", kHex.left(40)},
        {"colon misplaced", kColons.left(2) + kColons.mid(3, 1) + u':' + kColons.mid(4)},
        {"two colons", kColons.left(3) + u':' + kColons.mid(3)},
        {"colon at the end", kColons + u':'},
        {"a blank inside a byte", kHex.left(3) + u' ' + kHex.mid(3)},
        {"second entry bad", kHex + u",xyz"_s},
        {"label in front", u"sha256="_s + kHex},
        {"a comment without its #", kHex + u" web01"_s},
        {"a typo", kHex.left(30) + u'O' + kHex.mid(31)},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(kOther.toHex()) + u"\n  "_s + c.line + u"  # the second\n"_s + kColons;
        const PinnedFingerprints read = readPinnedFingerprints(text);
        EXPECT_EQ(read.digests, (QList<QByteArray> {kOther, kDigest})) << c.name;
        ASSERT_EQ(read.badLines.size(), 1) << c.name;
        EXPECT_EQ(read.badLines.front(), (PinLineProblem {2, c.line + u"  # the second"_s})) << c.name;
        const QString said = pinLineProblemText(read.badLines.front());
        EXPECT_TRUE(said.startsWith(u"证书指纹第2行有误：“"_s + c.line + u"  # the second”"_s)) << said.toStdString();
    }
}

TEST(PinnedFingerprints, FormattedFormReadsBack)
{
    const QString stored = formatPinnedFingerprints({kDigest, kOther});
    EXPECT_EQ(stored, kColons.toUpper() + u'\n' + QString::fromLatin1(kOther.toHex(':').toUpper()));
    EXPECT_EQ(readPinnedFingerprints(stored).digests, (QList<QByteArray> {kDigest, kOther}));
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
    // A bad line pins nothing, the good ones still pin.
    EXPECT_TRUE(httpsOptionsFromStored(false, QString(), u"nonsense"_s).pinnedSha256.isEmpty());
    EXPECT_EQ(
        httpsOptionsFromStored(true, QString(), u"nonsense\n"_s + kHex).pinnedSha256, QList<QByteArray> {kDigest});
}

} // namespace
