#include "net/http_address.h"

#include "core/app_error.h"
#include "net/net_errors.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kSchemeSeparatorLength = 3; // "://"
constexpr quint16 kHttpsPort = 443;

struct AddressLayout {
    qsizetype authorityBegin = -1;
    qsizetype authorityEnd = -1; // first "/", "?" or "#" after the authority begins, or the end
};

bool isAuthorityEnd(QChar c)
{
    return c == u'/' || c == u'\\' || c == u'?' || c == u'#';
}

// Where the authority lies. Backslashes count as "/" in front of the first "?" or "#",
// which is how they are read everywhere in the address; replacing keeps every position.
AddressLayout layoutOf(QStringView address)
{
    AddressLayout layout;
    const qsizetype separator = address.indexOf(u"://");
    if (separator < 0)
        return layout;
    layout.authorityBegin = separator + kSchemeSeparatorLength;
    layout.authorityEnd = address.size();
    for (qsizetype i = layout.authorityBegin; i < address.size(); ++i) {
        if (isAuthorityEnd(address[i])) {
            layout.authorityEnd = i;
            break;
        }
    }
    return layout;
}

[[noreturn]] void fail(NetFailure failure)
{
    throw AppError(netFailureMessage(failure));
}

// Checked as the digits are read, so no number of digits can wrap around into the range;
// leading zeros carry no value and are allowed in any number.
bool parsePort(QStringView text, quint16 &port)
{
    if (text.isEmpty())
        return false;
    quint32 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<quint32>(c.unicode() - u'0');
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// RFC 3986, section 5.2.4.
QString removeDotSegments(const QString &path)
{
    QStringList output;
    const QStringList segments = path.split(u'/');
    // segments[0] is what precedes the first "/" (empty for an absolute path).
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString &segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (segment == u"."_s) {
            if (last)
                output.append(QString());
        } else if (segment == u".."_s) {
            if (!output.isEmpty())
                output.removeLast();
            if (last)
                output.append(QString());
        } else {
            output.append(segment);
        }
    }
    return segments.first() + u'/' + output.join(u'/');
}

} // namespace

HttpAddress HttpAddress::parse(const QString &address, bool httpsEnabled)
{
    const AddressLayout layout = layoutOf(address);
    if (layout.authorityBegin < 0)
        fail(NetFailure::UnknownProtocol);

    HttpAddress result;
    result.scheme = address.left(layout.authorityBegin - kSchemeSeparatorLength);
    if (result.scheme.compare(u"https"_s, Qt::CaseInsensitive) == 0) {
        if (!httpsEnabled)
            fail(NetFailure::IoHandlerNotValid);
        result.tls = true;
        result.port = kHttpsPort;
    }

    QStringView authority
        = QStringView(address).sliced(layout.authorityBegin, layout.authorityEnd - layout.authorityBegin);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.sliced(at + 1);
    // A bracketed IPv6 literal keeps its colons; the port follows the bracket.
    qsizetype colon = -1;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close >= 0 && close + 1 < authority.size() && authority[close + 1] == u':')
            colon = close + 1;
    } else {
        colon = authority.lastIndexOf(u':');
    }
    if (colon >= 0) {
        result.host = authority.left(colon).toString();
        result.portText = authority.sliced(colon + 1).toString();
    } else {
        result.host = authority.toString();
    }

    if (result.scheme.compare(u"http"_s, Qt::CaseInsensitive) != 0 && !result.tls && result.portText.isEmpty())
        fail(NetFailure::UnknownProtocol);
    if (result.host.isEmpty())
        fail(NetFailure::EmptyHost);
    if (!result.portText.isEmpty() && !parsePort(result.portText, result.port))
        fail(NetFailure::InvalidPort);

    // The rest: the path, "?" and the query, "#" and the fragment, which is never sent. The
    // query begins only at a "?" in front of the first "#".
    QStringView rest = QStringView(address).sliced(layout.authorityEnd);
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype question = rest.indexOf(u'?');
    result.path = (question >= 0 ? rest.left(question) : rest).toString();
    result.path.replace(u'\\', u'/');
    if (result.path.isEmpty())
        result.path = u"/"_s;
    if (question >= 0)
        result.query = rest.sliced(question + 1).toString();
    return result;
}

QString HttpAddress::target() const
{
    return query.isEmpty() ? path : path + u'?' + query;
}

QString HttpAddress::hostHeader() const
{
    return port == (tls ? kHttpsPort : 80) ? host : host + u':' + QString::number(port);
}

QString HttpAddress::resolveLocation(const QString &location) const
{
    const qsizetype referenceEnd = [&location] {
        for (qsizetype i = 0; i < location.size(); ++i) {
            if (location[i] == u'/' || location[i] == u'?' || location[i] == u'#')
                return i;
        }
        return location.size();
    }();
    // A scheme ends at "://" before any "/", "?" or "#".
    const qsizetype separator = location.indexOf(u"://");
    if (separator >= 0 && separator <= referenceEnd)
        return location;
    if (location.startsWith(u"//"))
        return scheme + u':' + location;

    const QString origin = portText.isEmpty() ? scheme + u"://"_s + host : scheme + u"://"_s + host + u':' + portText;
    const qsizetype pathEnd = [&location] {
        for (qsizetype i = 0; i < location.size(); ++i) {
            if (location[i] == u'?' || location[i] == u'#')
                return i;
        }
        return location.size();
    }();
    const QString referencePath = location.left(pathEnd);
    const QString tail = location.sliced(pathEnd);
    if (referencePath.isEmpty())
        return origin + (tail.startsWith(u'?') ? path : target()) + tail;
    if (referencePath.startsWith(u'/'))
        return origin + removeDotSegments(referencePath) + tail;
    return origin + removeDotSegments(path.left(path.lastIndexOf(u'/') + 1) + referencePath) + tail;
}

QString maskedAddress(const QString &address)
{
    const AddressLayout layout = layoutOf(address);
    if (layout.authorityBegin < 0)
        return address;
    const QStringView authority
        = QStringView(address).sliced(layout.authorityBegin, layout.authorityEnd - layout.authorityBegin);
    // The user information is what the client takes out of the authority: the text in front of
    // its last "@". The password follows the first ":" in it.
    qsizetype at = authority.lastIndexOf(u'@');
    qsizetype colon = authority.left(std::max<qsizetype>(at, 0)).indexOf(u':');
    if (at < 0) {
        // No user information: an address that reads as host and port ("http://host:8080/a@b")
        // holds no password. Only where the text after the ":" is no port (the client refuses
        // the address: "Invalid Port") was a password typed with "/", "\\", "?" or "#" in it,
        // which ended the authority early ("http://u:pa?ss@host/"). That password runs to the
        // "@" in front of the host meant: the last "@" of the first stretch without "/", "\\",
        // "?" or "#" that holds one.
        if (authority.startsWith(u'['))
            return address;
        colon = authority.indexOf(u':');
        quint16 port = 0;
        if (colon < 0 || colon + 1 == authority.size() || parsePort(authority.sliced(colon + 1), port))
            return address;
        const QStringView rest = QStringView(address).sliced(layout.authorityEnd);
        qsizetype end = rest.indexOf(u'@');
        if (end < 0)
            return address;
        while (end < rest.size() && !isAuthorityEnd(rest[end]))
            ++end;
        at = authority.size() + rest.left(end).lastIndexOf(u'@');
    }
    if (colon < 0 || at <= colon + 1)
        return address;
    QString masked = address;
    masked.replace(layout.authorityBegin + colon + 1, at - colon - 1, u"***"_s);
    return masked;
}
