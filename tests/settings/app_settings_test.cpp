// The settings file's values with their defaults.
#include "settings/app_settings.h"
#include "settings/visit_settings.h"

#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPin = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path()); }

    QString settingsText() const
    {
        QFile file(settingsFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TempWorkDir dir;
};

TEST_F(SettingsTest, AMissingFileGivesTheDefaults)
{
    const AppSettings values = loadAppSettings();
    EXPECT_TRUE(values.alertsEnabled);
    EXPECT_EQ(values.retentionDays, 90);
    EXPECT_EQ(values.sizeCapMiB, 100);
    EXPECT_FALSE(values.httpsEnabled);
    EXPECT_TRUE(values.httpsExtraCaFile.isEmpty());
    EXPECT_TRUE(values.httpsPinnedSha256.isEmpty());
}

TEST_F(SettingsTest, SavedValuesComeBackAndShareTheFileWithTheTutorialAddress)
{
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.setValue(u"tutorialUrl"_s, u"https://example.org/help.html"_s);
    }
    AppSettings values;
    values.alertsEnabled = false;
    values.retentionDays = 7;
    values.sizeCapMiB = 512;
    values.httpsEnabled = true;
    values.httpsExtraCaFile = u"/etc/ssl/intranet 根.pem"_s;
    values.httpsPinnedSha256 = {kPin, QString(64, u'f')};
    ASSERT_TRUE(saveAppSettings(values));

    EXPECT_EQ(loadAppSettings(), values);
    const QString text = settingsText();
    for (const char *key : {"[alerts]", "enabled=false", "[records]", "retentionDays=7", "sizeCapMiB=512", "[https]",
             "enabled=true", "pinnedSha256="})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(u"tutorialUrl=https://example.org/help.html"_s)) << text.toStdString();
}

TEST_F(SettingsTest, HandEditedValuesOutOfBoundsFallBackToTheirDefaults)
{
    struct Case {
        const char *key;
        QVariant stored;
        int retentionDays;
        int sizeCapMiB;
    };
    const Case cases[] = {
        {"records/retentionDays", 0, 90, 100},
        {"records/retentionDays", u"abc"_s, 90, 100},
        {"records/retentionDays", 3650, 3650, 100},
        {"records/retentionDays", 3651, 90, 100},
        {"records/sizeCapMiB", -5, 90, 100},
        {"records/sizeCapMiB", 1, 90, 1},
    };
    for (const Case &c : cases) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QLatin1String(c.key), c.stored);
        settings.sync();
        const AppSettings values = loadAppSettings(settings);
        EXPECT_EQ(values.retentionDays, c.retentionDays) << c.key << " " << c.stored.toString().toStdString();
        EXPECT_EQ(values.sizeCapMiB, c.sizeCapMiB) << c.key << " " << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsTest, TheVisitLimitsLiveUnderSchedulerAndFallBackToTheirDefaults)
{
    struct Case {
        const char *key;
        QVariant stored;
        int parallel;
        int perHost;
        int timeLimit;
    };
    const Case cases[] = {
        {"scheduler/none", 0, 1, 6, 0},
        {"scheduler/parallelVisits", 256, 256, 6, 0},
        {"scheduler/parallelVisits", 257, 1, 6, 0},
        {"scheduler/parallelVisits", 0, 1, 6, 0},
        {"scheduler/parallelVisits", u"many"_s, 1, 6, 0},
        {"scheduler/visitsPerHost", 1, 1, 1, 0},
        {"scheduler/visitsPerHost", 0, 1, 6, 0},
        {"scheduler/visitTimeLimitSeconds", 90, 1, 6, 90},
        {"scheduler/visitTimeLimitSeconds", -1, 1, 6, 0},
        {"scheduler/visitTimeLimitSeconds", 86401, 1, 6, 0},
    };
    for (const Case &c : cases) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QLatin1String(c.key), c.stored);
        settings.sync();
        const AppSettings values = loadAppSettings(settings);
        const std::string what = std::string(c.key) + " " + c.stored.toString().toStdString();
        EXPECT_EQ(values.parallelVisits, c.parallel) << what;
        EXPECT_EQ(values.visitsPerHost, c.perHost) << what;
        EXPECT_EQ(values.visitTimeLimitSeconds, c.timeLimit) << what;
    }

    AppSettings values;
    values.parallelVisits = 64;
    values.visitsPerHost = 4;
    values.visitTimeLimitSeconds = 120;
    ASSERT_TRUE(saveAppSettings(values));
    EXPECT_EQ(loadAppSettings(), values);
    const QString text = settingsText();
    for (const char *key : {"[scheduler]", "parallelVisits=64", "visitsPerHost=4", "visitTimeLimitSeconds=120"})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key << "\n" << text.toStdString();
}

// Without alert channels the file has no key of theirs (it keeps the bytes it had); with them
// the keys are those of [alerts], and a hand-written value with a comma comes back whole.
TEST_F(SettingsTest, AlertChannelKeysAreWrittenOnlyWhenSet)
{
    ASSERT_TRUE(saveAppSettings(AppSettings {}));
    const QString plain = settingsText();
    EXPECT_EQ(plain,
        u"[alerts]\nenabled=true\n\n[https]\nenabled=false\nextraCaFile=\npinnedSha256=\n\n[records]\n"
        u"retentionDays=90\nsizeCapMiB=100\n\n[scheduler]\nparallelVisits=1\nvisitTimeLimitSeconds=0\n"
        u"visitsPerHost=6\n"_s);

    AppSettings values;
    values.alertWebhookUrl = u"https://ntfy.sh/chengyu-ops"_s;
    values.alertWebhookFormat = u"ntfy"_s;
    values.alertCommand = u"/usr/local/bin/alert-mail \"ops team@example.com\""_s;
    ASSERT_TRUE(saveAppSettings(values));
    EXPECT_EQ(loadAppSettings(), values);
    const QString text = settingsText();
    for (const QString &line : {u"webhookUrl=https://ntfy.sh/chengyu-ops"_s, u"webhookFormat=ntfy"_s, u"command="_s})
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();

    ASSERT_TRUE(saveAppSettings(AppSettings {}));
    EXPECT_EQ(settingsText(), plain);

    {
        QSettings file(settingsFilePath(), QSettings::IniFormat);
        file.clear();
        file.setValue(u"alerts/command"_s, QStringList {u"mail -s a"_s, u"b ops@example.com"_s});
    }
    EXPECT_EQ(loadAppSettings().alertCommand, u"mail -s a, b ops@example.com"_s);
    EXPECT_EQ(loadAppSettings().alertWebhookFormat, u"json"_s);
}

TEST_F(SettingsTest, AlertChannelsAreCheckedWithClearMessages)
{
    dir.writeFile(u"not-executable"_s, "#!/bin/sh\n");
    struct Case {
        QString url;
        QString format;
        QString command;
        bool https;
        QString error;
    };
    const QString notExecutable = dir.filePath(u"not-executable"_s);
    const QList<Case> cases {
        {{}, u"json"_s, {}, false, {}},
        {u"http://127.0.0.1:8080/hook"_s, u"json"_s, {}, false, {}},
        {u"http://127.0.0.1/hook"_s, u"NTFY"_s, u"sh -c true"_s, false, {}},
        {u"https://ntfy.sh/ops"_s, u"ntfy"_s, {}, true, {}},
        {u"https://ntfy.sh/ops"_s, u"ntfy"_s, {}, false,
            u"告警网络钩子的网址不可用（https 网址需先打开“访问 https 网址”）：https://ntfy.sh/ops"_s},
        {u"ftp://user:pw@host/x"_s, u"json"_s, {}, false, u"告警网络钩子的网址不可用（"_s},
        {u"http://host/x"_s, u"xml"_s, {}, false, u"告警网络钩子的格式应为 json、ntfy 或 slack：xml"_s},
        {{}, u"json"_s, u"no-such-program-here --x"_s, false,
            u"在 PATH 中找不到告警命令的程序：no-such-program-here"_s},
        {{}, u"json"_s, notExecutable, false, u"告警命令的程序不存在或不可执行："_s + notExecutable},
        {{}, u"json"_s, u"\"\""_s, false, u"告警命令为空"_s},
    };
    for (const Case &c : cases) {
        AppSettings values;
        values.alertWebhookUrl = c.url;
        values.alertWebhookFormat = c.format;
        values.alertCommand = c.command;
        values.httpsEnabled = c.https;
        const QString error = alertChannelsError(values);
        EXPECT_TRUE(c.error.isEmpty() ? error.isEmpty() : error.startsWith(c.error))
            << c.url.toStdString() << c.command.toStdString() << error.toStdString();
        EXPECT_FALSE(error.contains(u"pw@"_s)) << error.toStdString();
        EXPECT_EQ(settingsError(values), error);
    }
}

TEST_F(SettingsTest, TheMetricsAddressIsWrittenOnlyWhenSetAndChecked)
{
    ASSERT_TRUE(saveAppSettings(AppSettings {}));
    const QString plain = settingsText();
    EXPECT_FALSE(plain.contains(u"[metrics]"_s));

    AppSettings values;
    values.metricsListen = u"127.0.0.1:9464"_s;
    ASSERT_TRUE(saveAppSettings(values));
    EXPECT_EQ(loadAppSettings(), values);
    EXPECT_TRUE(settingsText().contains(u"[metrics]\nlisten=127.0.0.1:9464\n"_s)) << settingsText().toStdString();
    EXPECT_TRUE(settingsError(values).isEmpty());
    EXPECT_TRUE(settingsFileProblems(values).isEmpty());

    ASSERT_TRUE(saveAppSettings(AppSettings {}));
    EXPECT_EQ(settingsText(), plain);

    // A hand-written address that does not read is kept as written and named.
    values.metricsListen = u"*:9464"_s;
    EXPECT_TRUE(settingsError(values).startsWith(u"指标监听地址须写明地址"_s)) << settingsError(values).toStdString();
    EXPECT_EQ(metricsListenError(values), settingsError(values));
    ASSERT_EQ(settingsFileProblems(values).size(), 1);
    EXPECT_TRUE(settingsFileProblems(values).front().endsWith(settingsError(values)));
}

// Every https visit would read the extra CA file: one that is runs.db beside task.txt (a
// hand-edited file) is dropped, so that nothing but SQLite opens the run records.
TEST_F(SettingsTest, AnExtraCaFileThatIsRunsDbIsDropped)
{
    dir.writeFile(u"ca.pem"_s, "-----BEGIN CERTIFICATE-----\n");
    for (const auto &[file, kept] :
        {std::pair {u"ca.pem"_s, true}, std::pair {u"runs.db"_s, false}, std::pair {u"runs.db-wal"_s, false}}) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.setValue(SettingsKey::kHttpsExtraCaFile, dir.filePath(file));
        settings.sync();
        EXPECT_EQ(loadAppSettings(settings).httpsExtraCaFile, kept ? dir.filePath(file) : QString())
            << file.toStdString();
    }
}

TEST_F(SettingsTest, FingerprintsAreAcceptedWithOrWithoutSeparators)
{
    const QString colons = kPin.toUpper().replace(QRegularExpression(u"(..)(?!$)"_s), u"\\1:"_s);
    ASSERT_EQ(colons.size(), 64 + 31);
    const std::pair<QString, QString> cases[] = {
        {kPin, kPin},
        {colons, kPin},
        {u"  "_s + kPin + u" "_s, kPin},
        {kPin.left(63), {}},
        {kPin + u"0"_s, {}},
        {kPin.left(63) + u"g"_s, {}},
        {{}, {}},
    };
    for (const auto &[typed, normal] : cases)
        EXPECT_EQ(normalizedFingerprint(typed), normal) << typed.toStdString();
}

// Fingerprint lines as an operator writes them by hand into the file: every line is kept as
// written, the good ones pin, and each bad one is named with the file and its line.
TEST_F(SettingsTest, HandWrittenFingerprintLinesAreKeptAndTheBadOnesNamed)
{
    const QString other(64, u'e');
    const QString colons = kPin.toUpper().replace(QRegularExpression(u"(..)(?!$)"_s), u"\\1:"_s);
    struct Case {
        const char *what;
        QByteArray value; // after "pinnedSha256=" in the file
        QStringList lines;
        qsizetype pins;
        QList<qsizetype> badLines;
    };
    const Case cases[] = {
        {"a comment after the pin", colons.toLatin1() + " # web01", {colons + u" # web01"_s}, 1, {}},
        // QSettings reads an unquoted value with a comma as a list.
        {"two pins and a comma", kPin.toLatin1() + ", " + other.toLatin1(), {kPin + u", "_s + other}, 2, {}},
        {"two pins, a comma and a comment", kPin.toLatin1() + "," + other.toLatin1() + " # two servers",
            {kPin + u", "_s + other + u" # two servers"_s}, 2, {}},
        {"a typo on the second line", kPin.toLatin1() + "\\n" + kPin.left(63).toLatin1() + "x # web02",
            {kPin, kPin.left(63) + u"x # web02"_s}, 1, {2}},
        {"quoted, with a semicolon", "\"" + kPin.toLatin1() + " ; " + other.toLatin1() + "\"",
            {kPin + u" ; "_s + other}, 2, {}},
        {"a line of nonsense between two pins", kPin.toLatin1() + "\\nweb01\\n" + other.toLatin1(),
            {kPin, u"web01"_s, other}, 2, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFilePath()).path()));
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[https]\nenabled=true\npinnedSha256=" + c.value + "\n");
        file.close();
        const AppSettings values = loadAppSettings();
        EXPECT_EQ(values.httpsPinnedSha256, c.lines);
        EXPECT_EQ(httpsOptionsOf(values).pinnedSha256.size(), c.pins);
        QStringList said;
        for (const qsizetype line : c.badLines)
            said
                << u"%1：证书指纹第%2行有误：“%3”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释），此行未生效"_s
                       .arg(settingsFilePath())
                       .arg(line)
                       .arg(c.lines.at(line - 1));
        EXPECT_EQ(settingsFileProblems(values), said);
        EXPECT_EQ(settingsError(values).isEmpty(), c.badLines.isEmpty());
    }
}

// An unquoted ";" begins a comment of the settings file itself: the fingerprints behind it never
// reach the program, which says so rather than let them vanish.
TEST_F(SettingsTest, FingerprintsBehindAnUnquotedSemicolonAreSaidToBeLost)
{
    const QString other(64, u'e');
    const struct {
        QByteArray text;
        bool lost;
    } cases[] = {
        {"[https]\npinnedSha256=" + kPin.toLatin1() + " ; " + other.toLatin1() + "\n", true},
        {"[https]\npinnedSha256 = " + kPin.toLatin1() + "; web01\n", true},
        {"[https]\npinnedSha256=" + kPin.toLatin1() + ";\n", false}, // nothing behind it
        {"[https]\npinnedSha256=\"" + kPin.toLatin1() + " # a;b\"\n", false},
        {"[https]\npinnedSha256=" + kPin.toLatin1() + "\n; a comment line of the file\n", false},
        {"[records]\npinnedSha256=a;b\n[https]\npinnedSha256=" + kPin.toLatin1() + "\n", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFilePath()).path()));
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        const AppSettings values = loadAppSettings();
        EXPECT_EQ(httpsOptionsOf(values).pinnedSha256.size(), 1) << c.text.toStdString();
        const QStringList expected {
            u"%1：证书指纹（pinnedSha256）中未加引号的“;”之后的文字被当作设置文件的注释，未生效；"
            u"多个指纹请用逗号分隔或每行一个"_s.arg(settingsFilePath())};
        EXPECT_EQ(settingsFileProblems(values), c.lost ? expected : QStringList()) << c.text.toStdString();
    }
}

// Lines with comments, separators and mistakes come back from the file as they were saved.
TEST_F(SettingsTest, FingerprintLinesComeBackAsSaved)
{
    AppSettings values;
    values.httpsPinnedSha256 = {kPin + u" # web01; until 2027"_s, kPin + u", "_s + QString(64, u'e'),
        u"# \"intranet\", see ticket #12"_s, u"not a pin = yet"_s, u"\\server\\share"_s};
    ASSERT_TRUE(saveAppSettings(values));
    EXPECT_EQ(loadAppSettings().httpsPinnedSha256, values.httpsPinnedSha256) << settingsText().toStdString();
}

} // namespace
