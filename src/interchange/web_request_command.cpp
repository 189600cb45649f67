#include "interchange/web_request_command.h"

#include <QStringView>

using namespace Qt::StringLiterals;

namespace {

enum class Kind {
    Flag, // changes only what is shown or how failures end
    Value, // takes a value that changes only how long or how often it waits
    Output, // where the answer (or log) goes: only /dev/null or standard output
    Method, // the request method: only GET
    Address, // the address as the option's value
    Globoff, // curl: the address is taken as written, not as a pattern
    Refused, // changes the request; `reason` says how
    RefusedValue, // the same, with a value
};

struct ClientOption {
    QStringView shortName; // without "-", empty when none
    QStringView longName; // without "--", empty when none
    Kind kind;
    const char16_t *reason = nullptr;
};

constexpr const char16_t *kBody = u"发送数据（不是 GET）";
constexpr const char16_t *kHeader = u"改变请求头";
constexpr const char16_t *kUser = u"带用户名或密码";
constexpr const char16_t *kHead = u"请求方法是 HEAD";
constexpr const char16_t *kInsecure = u"不检查证书（本程序总是检查）";
constexpr const char16_t *kMany = u"访问多个网址";
constexpr const char16_t *kConfig = u"读取另外的设置";
constexpr const char16_t *kFile = u"把回答写成文件";
constexpr const char16_t *kProxy = u"经代理访问";
constexpr const char16_t *kPartial = u"只取回答的一部分";

const ClientOption kCurlOptions[] = {
    {u"s", u"silent", Kind::Flag},
    {u"S", u"show-error", Kind::Flag},
    {u"f", u"fail", Kind::Flag},
    {{}, u"fail-with-body", Kind::Flag},
    {u"L", u"location", Kind::Flag},
    {u"q", u"disable", Kind::Flag},
    {u"v", u"verbose", Kind::Flag},
    {u"i", u"include", Kind::Flag},
    {u"#", u"progress-bar", Kind::Flag},
    {{}, u"no-progress-meter", Kind::Flag},
    {{}, u"compressed", Kind::Flag},
    {u"4", u"ipv4", Kind::Flag},
    {u"6", u"ipv6", Kind::Flag},
    {u"g", u"globoff", Kind::Globoff},
    {u"m", u"max-time", Kind::Value},
    {{}, u"connect-timeout", Kind::Value},
    {{}, u"retry", Kind::Value},
    {{}, u"retry-delay", Kind::Value},
    {{}, u"retry-max-time", Kind::Value},
    {u"w", u"write-out", Kind::Value},
    {u"o", u"output", Kind::Output},
    {u"X", u"request", Kind::Method},
    {{}, u"url", Kind::Address},
    {u"d", u"data", Kind::RefusedValue, kBody},
    {{}, u"data-raw", Kind::RefusedValue, kBody},
    {{}, u"data-binary", Kind::RefusedValue, kBody},
    {{}, u"data-ascii", Kind::RefusedValue, kBody},
    {{}, u"data-urlencode", Kind::RefusedValue, kBody},
    {{}, u"json", Kind::RefusedValue, kBody},
    {u"F", u"form", Kind::RefusedValue, kBody},
    {u"T", u"upload-file", Kind::RefusedValue, kBody},
    {u"G", u"get", Kind::Refused, kBody},
    {u"H", u"header", Kind::RefusedValue, kHeader},
    {u"A", u"user-agent", Kind::RefusedValue, kHeader},
    {u"e", u"referer", Kind::RefusedValue, kHeader},
    {u"b", u"cookie", Kind::RefusedValue, kHeader},
    {u"r", u"range", Kind::RefusedValue, kPartial},
    {u"u", u"user", Kind::RefusedValue, kUser},
    {{}, u"oauth2-bearer", Kind::RefusedValue, kUser},
    {u"I", u"head", Kind::Refused, kHead},
    {u"k", u"insecure", Kind::Refused, kInsecure},
    {u"K", u"config", Kind::RefusedValue, kConfig},
    {u"O", u"remote-name", Kind::Refused, kFile},
    {u"x", u"proxy", Kind::RefusedValue, kProxy},
};

const ClientOption kWgetOptions[] = {
    {u"q", u"quiet", Kind::Flag},
    {u"nv", u"no-verbose", Kind::Flag},
    {u"v", u"verbose", Kind::Flag},
    {u"S", u"server-response", Kind::Flag},
    {{}, u"delete-after", Kind::Flag},
    {u"4", u"inet4-only", Kind::Flag},
    {u"6", u"inet6-only", Kind::Flag},
    {u"T", u"timeout", Kind::Value},
    {u"t", u"tries", Kind::Value},
    {{}, u"dns-timeout", Kind::Value},
    {{}, u"connect-timeout", Kind::Value},
    {{}, u"read-timeout", Kind::Value},
    {{}, u"max-redirect", Kind::Value},
    {u"O", u"output-document", Kind::Output},
    {u"o", u"output-file", Kind::Output},
    {u"a", u"append-output", Kind::Output},
    {{}, u"method", Kind::Method},
    {{}, u"post-data", Kind::RefusedValue, kBody},
    {{}, u"post-file", Kind::RefusedValue, kBody},
    {{}, u"body-data", Kind::RefusedValue, kBody},
    {{}, u"body-file", Kind::RefusedValue, kBody},
    {{}, u"header", Kind::RefusedValue, kHeader},
    {u"U", u"user-agent", Kind::RefusedValue, kHeader},
    {{}, u"referer", Kind::RefusedValue, kHeader},
    {{}, u"load-cookies", Kind::RefusedValue, kHeader},
    {{}, u"user", Kind::RefusedValue, kUser},
    {{}, u"password", Kind::RefusedValue, kUser},
    {{}, u"http-user", Kind::RefusedValue, kUser},
    {{}, u"http-password", Kind::RefusedValue, kUser},
    {{}, u"ask-password", Kind::Refused, kUser},
    {{}, u"spider", Kind::Refused, kHead},
    {u"N", u"timestamping", Kind::Refused, kHeader},
    {u"c", u"continue", Kind::Refused, kPartial},
    {{}, u"no-check-certificate", Kind::Refused, kInsecure},
    {u"i", u"input-file", Kind::RefusedValue, kMany},
    {u"r", u"recursive", Kind::Refused, kMany},
    {u"p", u"page-requisites", Kind::Refused, kMany},
    {u"e", u"execute", Kind::RefusedValue, kConfig},
    {{}, u"config", Kind::RefusedValue, kConfig},
};

bool takesValue(Kind kind)
{
    return kind == Kind::Value || kind == Kind::Output || kind == Kind::Method || kind == Kind::Address
        || kind == Kind::RefusedValue;
}

template<size_t N> const ClientOption *findOption(const ClientOption (&table)[N], QStringView name, bool isLong)
{
    for (const ClientOption &option : table) {
        if ((isLong ? option.longName : option.shortName) == name && !name.isEmpty())
            return &option;
    }
    return nullptr;
}

QString programName(const QString &word)
{
    return word.mid(word.lastIndexOf(u'/') + 1);
}

// One client's words after its name: the one address, or nothing and the reason.
template<size_t N>
std::optional<QString> readClient(const QStringList &words, const QString &client, const ClientOption (&table)[N],
    bool longWithEquals, QString &reason)
{
    QStringList addresses;
    bool globoff = false;
    bool optionsEnd = false;
    const auto refuse = [&](const QString &why) {
        reason = why;
        return std::nullopt;
    };
    // Checks one option with its value (when it takes one).
    const auto apply = [&](const ClientOption &option, const QString &shown, const QString &value) -> bool {
        switch (option.kind) {
        case Kind::Flag:
        case Kind::Value:
            return true;
        case Kind::Globoff:
            globoff = true;
            return true;
        case Kind::Output:
            if (value == u"/dev/null" || value == u"-")
                return true;
            reason = client + u" 的 "_s + shown + u" "_s + value + u"：" + QString::fromUtf16(kFile);
            return false;
        case Kind::Method:
            if (value == u"GET")
                return true;
            reason = client + u" 的 "_s + shown + u" "_s + value + u"：请求方法不是 GET"_s;
            return false;
        case Kind::Address:
            addresses.append(value);
            return true;
        case Kind::Refused:
        case Kind::RefusedValue:
            reason = client + u" 的 "_s + shown + u"："_s + QString::fromUtf16(option.reason);
            return false;
        }
        return false;
    };
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString &word = words[i];
        if (optionsEnd || !word.startsWith(u'-') || word == u"-") {
            addresses.append(word);
            continue;
        }
        if (word == u"--") {
            optionsEnd = true;
            continue;
        }
        if (word.startsWith(u"--")) {
            QString name = word.mid(2);
            std::optional<QString> value;
            if (const qsizetype equals = name.indexOf(u'='); equals >= 0 && longWithEquals) {
                value = name.mid(equals + 1);
                name.truncate(equals);
            }
            const ClientOption *option = findOption(table, name, true);
            if (!option)
                return refuse(u"不认识的 "_s + client + u" 选项 "_s + word);
            if (takesValue(option->kind) && !value) {
                if (i + 1 >= words.size())
                    return refuse(client + u" 的选项 "_s + word + u" 缺少值"_s);
                value = words[++i];
            }
            if (!apply(*option, u"--"_s + name, value.value_or(QString())))
                return std::nullopt;
            continue;
        }
        // wget's two-letter short options ("-nv").
        if (const ClientOption *option = findOption(table, QStringView(word).sliced(1), false);
            option && option->shortName.size() > 1) {
            if (!apply(*option, word, QString()))
                return std::nullopt;
            continue;
        }
        // Short options, grouped as getopt allows ("-fsSL", "-so", "-qO-").
        for (qsizetype k = 1; k < word.size(); ++k) {
            const QStringView name = QStringView(word).sliced(k, 1);
            const ClientOption *option = findOption(table, name, false);
            if (!option)
                return refuse(u"不认识的 "_s + client + u" 选项 -"_s + name.toString());
            QString value;
            if (takesValue(option->kind)) {
                if (k + 1 < word.size()) {
                    value = word.mid(k + 1);
                } else if (i + 1 < words.size()) {
                    value = words[++i];
                } else {
                    return refuse(client + u" 的选项 -"_s + name.toString() + u" 缺少值"_s);
                }
                k = word.size();
            }
            if (!apply(*option, u"-"_s + name.toString(), value))
                return std::nullopt;
        }
    }
    if (addresses.isEmpty())
        return refuse(client + u" 没有网址"_s);
    if (addresses.size() > 1)
        return refuse(client + u" 访问多个网址"_s);
    const QString &address = addresses.first();
    if (!address.startsWith(u"http://"_s) && !address.startsWith(u"https://"_s))
        return refuse(u"网址不是 http 或 https 网址：'"_s + address + u"'"_s);
    // curl reads [] and {} in an address as a pattern of several addresses unless -g is given.
    if (client == u"curl" && !globoff
        && (address.contains(u'[') || address.contains(u']') || address.contains(u'{') || address.contains(u'}')))
        return refuse(u"curl 会把网址中的 [] 或 {} 展开为多个网址（没有 -g）"_s);
    return address;
}

// chengyu-tasks --visit ADDRESS, as the crontab export writes it.
std::optional<QString> readOwnVisit(const QStringList &words, QString &reason)
{
    QString address;
    if (words.size() == 3 && words[1] == u"--visit")
        address = words[2];
    else if (words.size() == 2 && words[1].startsWith(u"--visit="))
        address = words[1].mid(8);
    else {
        reason = u"chengyu-tasks 的命令不是 --visit 网址"_s;
        return std::nullopt;
    }
    if (!address.startsWith(u"http")) {
        reason = u"网址应以http开头"_s;
        return std::nullopt;
    }
    return address;
}

} // namespace

std::optional<QString> webRequestAddress(const QStringList &words, QString &reason)
{
    if (words.isEmpty()) {
        reason = u"命令是空的"_s;
        return std::nullopt;
    }
    const QString program = programName(words.first());
    std::optional<QString> address;
    if (program == u"curl")
        address = readClient(words, program, kCurlOptions, false, reason);
    else if (program == u"wget")
        address = readClient(words, program, kWgetOptions, true, reason);
    else if (program == u"chengyu-tasks")
        address = readOwnVisit(words, reason);
    else if (words.first().contains(u'='))
        reason = u"命令前有环境变量赋值 "_s + words.first();
    else
        reason = u"命令不是 curl、wget 或 chengyu-tasks --visit：'"_s + words.first() + u"'"_s;
    if (address && address->contains(u'|')) {
        reason = u"网址中含有 |，任务行无法保存"_s;
        return std::nullopt;
    }
    return address;
}
