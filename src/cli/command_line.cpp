#include "cli/command_line.h"

#include "metrics/metrics_listen_address.h"

#include <QStringView>

#include <algorithm>
#include <limits>

#include <sys/types.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The options that take a value, and those that stand alone.
enum class Option {
    Help,
    Version,
    Headless,
    Check,
    Next,
    Visit,
    Export,
    Reload,
    Import,
    Dir,
    Out,
    Trace,
    TimeZone,
    DryRun,
    Metrics,
};

struct OptionName {
    QStringView name;
    Option option;
};

constexpr OptionName kOptions[] = {
    {u"--help", Option::Help},
    {u"-h", Option::Help},
    {u"--version", Option::Version},
    {u"--headless", Option::Headless},
    {u"--check", Option::Check},
    {u"--next", Option::Next},
    {u"--visit", Option::Visit},
    {u"--export", Option::Export},
    {u"--reload", Option::Reload},
    {u"--import", Option::Import},
    {u"--dir", Option::Dir},
    {u"--out", Option::Out},
    {u"--trace", Option::Trace},
    {u"--time-zone", Option::TimeZone},
    {u"--dry-run", Option::DryRun},
    {u"--metrics", Option::Metrics},
};

bool takesValue(Option option)
{
    return option == Option::Visit || option == Option::Export || option == Option::Reload || option == Option::Import
        || option == Option::Dir || option == Option::Out || option == Option::TimeZone || option == Option::Metrics;
}

std::optional<Option> findOption(QStringView name)
{
    for (const OptionName &entry : kOptions) {
        if (entry.name == name)
            return entry.option;
    }
    return std::nullopt;
}

std::optional<CommandMode> modeOf(Option option)
{
    switch (option) {
    case Option::Help:
        return CommandMode::Help;
    case Option::Version:
        return CommandMode::Version;
    case Option::Headless:
        return CommandMode::Headless;
    case Option::Check:
        return CommandMode::Check;
    case Option::Next:
        return CommandMode::Next;
    case Option::Visit:
        return CommandMode::Visit;
    case Option::Export:
        return CommandMode::Export;
    case Option::Reload:
        return CommandMode::Reload;
    case Option::Import:
        return CommandMode::Import;
    case Option::Dir:
    case Option::Out:
    case Option::Trace:
    case Option::TimeZone:
    case Option::DryRun:
    case Option::Metrics:
        break;
    }
    return std::nullopt;
}

// The --next count: plain decimal digits from 1 to kMaxNextCount.
std::optional<int> parseCount(QStringView text)
{
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > kMaxNextCount)
        return std::nullopt;
    return value;
}

// A process id: plain decimal digits, from 1 to the largest pid_t.
std::optional<qint64> parsePid(QStringView text)
{
    if (text.isEmpty() || text.size() > 10
        || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const qint64 pid = text.toLongLong();
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid;
}

// A number, signed or not: taken as the --next count, so that "--next -1" is answered with the
// count's rule rather than as an unknown option.
bool looksLikeCount(QStringView text)
{
    if (text.startsWith(u'-') || text.startsWith(u'+'))
        text = text.sliced(1);
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

ParsedCommandLine refuse(const QString &message)
{
    ParsedCommandLine parsed;
    parsed.error = message;
    return parsed;
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    CommandLine &command = parsed.command;
    QList<Option> seen;
    QList<Option> modes;
    QStringList modeNames; // as given

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // "--" ends the options, as GNU programs have it; none of ours takes other arguments.
        if (argument == u"--") {
            if (i + 1 < arguments.size())
                return refuse(u"多余的参数：%1"_s.arg(arguments.at(i + 1)));
            break;
        }
        const qsizetype equals = argument.startsWith(u"--"_s) ? argument.indexOf(u'=') : -1;
        const QStringView name = equals < 0 ? QStringView(argument) : QStringView(argument).first(equals);
        const std::optional<Option> option = findOption(name);
        if (!option) {
            if (argument.startsWith(u'-'))
                return refuse(u"未知选项：%1"_s.arg(argument));
            return refuse(u"多余的参数：%1"_s.arg(argument));
        }
        if (seen.contains(*option))
            return refuse(u"选项 %1 只能给一次"_s.arg(name));
        seen.append(*option);

        std::optional<QString> value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (takesValue(*option)) {
            if (i + 1 >= arguments.size())
                return refuse(u"选项 %1 需要一个值"_s.arg(name));
            value = arguments.at(++i);
        } else if (*option == Option::Next && i + 1 < arguments.size() && looksLikeCount(arguments.at(i + 1))) {
            value = arguments.at(++i);
        }
        if (value && !takesValue(*option) && *option != Option::Next)
            return refuse(u"选项 %1 不接受值"_s.arg(name));

        switch (*option) {
        case Option::Next:
            if (value) {
                const std::optional<int> count = parseCount(*value);
                if (!count)
                    return refuse(u"--next 的次数应为 1 到 %1 之间的整数：%2"_s.arg(kMaxNextCount).arg(*value));
                command.nextCount = *count;
            }
            break;
        case Option::Visit:
            if (value->isEmpty())
                return refuse(u"--visit 需要一个网址"_s);
            command.visitAddress = *value;
            break;
        case Option::Reload: {
            const std::optional<qint64> pid = parsePid(*value);
            if (!pid)
                return refuse(u"--reload 的值应为服务的进程号：%1"_s.arg(*value));
            command.reloadPid = *pid;
            break;
        }
        case Option::Export:
            if (*value != u"systemd"_s && *value != u"crontab"_s && *value != u"kubernetes"_s)
                return refuse(u"--export 的值应为 systemd、crontab 或 kubernetes：%1"_s.arg(*value));
            command.exportKind = *value;
            break;
        case Option::Import:
            if (*value != u"crontab"_s)
                return refuse(u"--import 的值应为 crontab：%1"_s.arg(*value));
            // The file follows the kind: "--import crontab FILE" ("./-x" for a file named "-x").
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()
                || (arguments.at(i + 1).startsWith(u'-') && arguments.at(i + 1) != u"-"))
                return refuse(u"--import crontab 需要一个文件（- 为标准输入）"_s);
            command.importKind = *value;
            command.importFile = arguments.at(++i);
            break;
        case Option::DryRun:
            command.dryRun = true;
            break;
        case Option::Dir:
        case Option::Out:
            if (value->isEmpty())
                return refuse(u"选项 %1 需要一个文件夹"_s.arg(name));
            (*option == Option::Dir ? command.dir : command.outDir) = *value;
            break;
        case Option::Trace:
            command.trace = true;
            break;
        case Option::Metrics: {
            QString error;
            const std::optional<MetricsListenAddress> address = parseMetricsListenAddress(*value, &error);
            if (!address)
                return refuse(u"--metrics 的值不可用："_s + error);
            command.metricsListen = address->text();
            break;
        }
        case Option::TimeZone:
            if (value->isEmpty())
                return refuse(u"选项 --time-zone 需要一个时区名"_s);
            command.timeZone = *value;
            break;
        case Option::Help:
        case Option::Version:
        case Option::Headless:
        case Option::Check:
            break;
        }
        if (modeOf(*option)) {
            modes.append(*option);
            modeNames.append(name.toString());
        }
    }

    if (arguments.isEmpty())
        return parsed;
    // Asking for help or the version is answered whatever else is given.
    if (seen.contains(Option::Help)) {
        command.mode = CommandMode::Help;
        return parsed;
    }
    if (seen.contains(Option::Version)) {
        command.mode = CommandMode::Version;
        return parsed;
    }
    if (modes.isEmpty())
        return refuse(u"缺少运行方式：请给出 --headless、--check、--next、--visit、--export、--import 或 --reload"_s);
    if (modes.size() > 1)
        return refuse(u"只能选择一种运行方式，不能同时给出 %1 与 %2"_s.arg(modeNames.at(0), modeNames.at(1)));
    command.mode = *modeOf(modes.first());

    const auto allowed = [&](Option option, std::initializer_list<CommandMode> modesOfIt) {
        return !seen.contains(option) || std::find(modesOfIt.begin(), modesOfIt.end(), command.mode) != modesOfIt.end();
    };
    if (!allowed(Option::Dir,
            {CommandMode::Headless, CommandMode::Check, CommandMode::Next, CommandMode::Export, CommandMode::Import}))
        return refuse(u"选项 --dir 只能与 --headless、--check、--next、--export 或 --import 一起使用"_s);
    if (!allowed(Option::DryRun, {CommandMode::Import}))
        return refuse(u"选项 --dry-run 只能与 --import 一起使用"_s);
    if (!allowed(Option::Trace, {CommandMode::Headless}))
        return refuse(u"选项 --trace 只能与 --headless 一起使用"_s);
    if (!allowed(Option::Metrics, {CommandMode::Headless}))
        return refuse(u"选项 --metrics 只能与 --headless 一起使用"_s);
    if (!allowed(Option::Out, {CommandMode::Export}))
        return refuse(u"选项 --out 只能与 --export 一起使用"_s);
    if (seen.contains(Option::TimeZone) && command.exportKind != u"kubernetes")
        return refuse(u"选项 --time-zone 只能与 --export kubernetes 一起使用"_s);
    return parsed;
}

QString commandLineVersion(const QString &version)
{
    return u"chengyu-tasks "_s + version;
}
