#include "settings/app_settings.h"

#include "records/runs_files.h"
#include "settings/program_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int boundedInt(const QSettings &file, const QString &key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = file.value(key).toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

bool boolValue(const QSettings &file, const QString &key, bool fallback)
{
    const QVariant value = file.value(key);
    return value.isValid() ? value.toBool() : fallback;
}

// A PEM file names its blocks in lines like this one; a CA file without one is not one.
bool holdsPemCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A CA bundle is small; a huge file named by mistake is not read in whole.
    return file.read(qint64 {4} * 1024 * 1024).contains("-----BEGIN CERTIFICATE-----");
}

// A number field of the dialog: its range and the message that refuses a text.
struct NumberField {
    int low;
    int high;
    const char16_t *message; // %1 low, %2 high; the text as typed follows
};

constexpr NumberField kRetentionDaysField {kMinRetentionDays, kMaxRetentionDays, u"保留天数应为 %1 到 %2 之间的整数"};
constexpr NumberField kSizeCapField {kMinSizeCapMiB, kMaxSizeCapMiB, u"文件大小上限应为 %1 到 %2 之间的整数（MiB）"};
constexpr NumberField kParallelVisitsField {
    kMinParallelVisits, kMaxParallelVisits, u"同时访问数应为 %1 到 %2 之间的整数"};
constexpr NumberField kVisitsPerHostField {
    kMinVisitsPerHost, kMaxVisitsPerHost, u"每个服务器的同时访问数应为 %1 到 %2 之间的整数"};
constexpr NumberField kVisitTimeLimitField {
    kMinVisitTimeLimitSeconds, kMaxVisitTimeLimitSeconds, u"单次访问时长上限应为 %1 到 %2 之间的整数（秒，0 为不限）"};

std::optional<int> typedInRange(const QString &typed, const NumberField &field, QString *error)
{
    const std::optional<int> value = parseSettingNumber(typed);
    if (value && *value >= field.low && *value <= field.high)
        return value;
    if (error) {
        const QString shown = typed.trimmed();
        *error = QString::fromUtf16(field.message).arg(field.low).arg(field.high)
            + (shown.isEmpty() ? u"。"_s : u"："_s + shown);
    }
    return std::nullopt;
}

} // namespace

QString settingsFilePath()
{
    // Where QSettings keeps this program's INI file (so XDG_CONFIG_HOME and QSettings::setPath
    // move it), under the name the operators know: chengyu-tasks.conf, not .ini.
    QString path = QSettings(QSettings::IniFormat, QSettings::UserScope, kProgramName, kProgramName).fileName();
    if (path.endsWith(u".ini"_s)) {
        path.chop(4);
        path += u".conf"_s;
    }
    return path;
}

AppSettings loadAppSettings()
{
    const QSettings file(settingsFilePath(), QSettings::IniFormat);
    return loadAppSettings(file);
}

AppSettings loadAppSettings(const QSettings &file)
{
    AppSettings values;
    const AppSettings defaults;
    values.alertsEnabled = boolValue(file, SettingsKey::kAlertsEnabled, defaults.alertsEnabled);
    values.retentionDays
        = boundedInt(file, SettingsKey::kRetentionDays, defaults.retentionDays, kMinRetentionDays, kMaxRetentionDays);
    values.sizeCapMiB = boundedInt(file, SettingsKey::kSizeCapMiB, defaults.sizeCapMiB, kMinSizeCapMiB, kMaxSizeCapMiB);
    values.httpsEnabled = boolValue(file, SettingsKey::kHttpsEnabled, defaults.httpsEnabled);
    values.httpsExtraCaFile = file.value(SettingsKey::kHttpsExtraCaFile).toString();
    // Read as a CA file by every https visit, runs.db would lose SQLite's locks.
    if (isRunsDatabaseFile(values.httpsExtraCaFile, QDir::currentPath()))
        values.httpsExtraCaFile.clear();
    values.parallelVisits = boundedInt(
        file, SettingsKey::kParallelVisits, defaults.parallelVisits, kMinParallelVisits, kMaxParallelVisits);
    values.visitsPerHost
        = boundedInt(file, SettingsKey::kVisitsPerHost, defaults.visitsPerHost, kMinVisitsPerHost, kMaxVisitsPerHost);
    values.visitTimeLimitSeconds = boundedInt(file, SettingsKey::kVisitTimeLimitSeconds, defaults.visitTimeLimitSeconds,
        kMinVisitTimeLimitSeconds, kMaxVisitTimeLimitSeconds);
    // Kept one per line, as the dialog shows them; a line that is no fingerprint is dropped.
    const QStringList lines = file.value(SettingsKey::kHttpsPinnedSha256).toString().split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString pin = normalizedFingerprint(line);
        if (!pin.isEmpty())
            values.httpsPinnedSha256.append(pin);
    }
    return values;
}

bool saveAppSettings(const AppSettings &values)
{
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    return saveAppSettings(file, values);
}

bool saveAppSettings(QSettings &file, const AppSettings &values)
{
    file.setValue(SettingsKey::kAlertsEnabled, values.alertsEnabled);
    file.setValue(SettingsKey::kRetentionDays, values.retentionDays);
    file.setValue(SettingsKey::kSizeCapMiB, values.sizeCapMiB);
    file.setValue(SettingsKey::kHttpsEnabled, values.httpsEnabled);
    file.setValue(SettingsKey::kHttpsExtraCaFile, values.httpsExtraCaFile);
    file.setValue(SettingsKey::kHttpsPinnedSha256, values.httpsPinnedSha256.join(u'\n'));
    file.setValue(SettingsKey::kParallelVisits, values.parallelVisits);
    file.setValue(SettingsKey::kVisitsPerHost, values.visitsPerHost);
    file.setValue(SettingsKey::kVisitTimeLimitSeconds, values.visitTimeLimitSeconds);
    file.sync();
    return file.status() == QSettings::NoError;
}

QString normalizedFingerprint(const QString &typed)
{
    QString digits;
    for (const QChar c : typed) {
        if (c == u':' || c.isSpace())
            continue;
        if (!isHexDigit(c))
            return {};
        digits.append(c.toLower());
    }
    return digits.size() == 64 ? digits : QString();
}

std::optional<int> parseSettingNumber(const QString &typed)
{
    // Full-width digits and signs become the plain ones; U+2212 is the minus sign proper.
    QString text = typed.normalized(QString::NormalizationForm_KC).trimmed();
    text.replace(QChar(0x2212), u'-');
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c >= u'0' && c <= u'9') && !(i == 0 && (c == u'+' || c == u'-')))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> typedRetentionDays(const QString &typed, QString *error)
{
    return typedInRange(typed, kRetentionDaysField, error);
}

std::optional<int> typedSizeCapMiB(const QString &typed, QString *error)
{
    return typedInRange(typed, kSizeCapField, error);
}

std::optional<int> typedParallelVisits(const QString &typed, QString *error)
{
    return typedInRange(typed, kParallelVisitsField, error);
}

std::optional<int> typedVisitsPerHost(const QString &typed, QString *error)
{
    return typedInRange(typed, kVisitsPerHostField, error);
}

std::optional<int> typedVisitTimeLimitSeconds(const QString &typed, QString *error)
{
    return typedInRange(typed, kVisitTimeLimitField, error);
}

QString settingsError(const AppSettings &values)
{
    QString error;
    if (!typedInRange(QString::number(values.retentionDays), kRetentionDaysField, &error)
        || !typedInRange(QString::number(values.sizeCapMiB), kSizeCapField, &error)
        || !typedInRange(QString::number(values.parallelVisits), kParallelVisitsField, &error)
        || !typedInRange(QString::number(values.visitsPerHost), kVisitsPerHostField, &error)
        || !typedInRange(QString::number(values.visitTimeLimitSeconds), kVisitTimeLimitField, &error))
        return error;
    const QString caFile = values.httpsExtraCaFile.trimmed();
    if (!caFile.isEmpty()) {
        // Checked before it is read: reading runs.db would cost SQLite its locks on it.
        if (isRunsDatabaseFile(caFile, QDir::currentPath()))
            return u"额外信任的证书文件不能是执行记录文件：%1"_s.arg(caFile);
        const QFileInfo info(caFile);
        if (!info.isFile())
            return u"找不到额外信任的证书文件：%1"_s.arg(caFile);
        if (!info.isReadable())
            return u"无法读取额外信任的证书文件：%1"_s.arg(caFile);
        if (!holdsPemCertificate(caFile))
            return u"额外信任的证书文件不是 PEM 格式的证书：%1"_s.arg(caFile);
    }
    for (const QString &pin : values.httpsPinnedSha256) {
        if (normalizedFingerprint(pin).isEmpty())
            return u"证书指纹应为 64 位十六进制的 SHA-256 值（每行一个）：%1"_s.arg(pin);
    }
    return {};
}

RetentionPolicy retentionPolicyOf(const AppSettings &values)
{
    RetentionPolicy policy;
    policy.days = values.retentionDays;
    policy.sizeCapBytes = qint64 {values.sizeCapMiB} * 1024 * 1024;
    return policy;
}
