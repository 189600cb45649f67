#include "net/visit_cookie_jar.h"

#include <QNetworkCookie>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The host as written may be anything; a URL that Qt cannot hold simply matches no cookie. The
// scheme is what keeps a Secure cookie off plain http.
QUrl cookieUrl(const HttpAddress &address)
{
    QUrl url;
    url.setScheme(address.tls ? u"https"_s : u"http"_s);
    url.setHost(address.host);
    url.setPort(address.port);
    url.setPath(address.path);
    return url;
}

// Whether a cookie may go into our requests, so that no server can add a line to a request head
// or break one. Ignored whole, as browsers do: a Set-Cookie line holding a control character
// (CR, LF, NUL and the like; a tab between the parts of the line is blank space), and a cookie
// whose name or value, which go into the Cookie line, hold a tab or a byte outside 7-bit ASCII
// (RFC 6265, section 4.1.1: a tab is no cookie-octet).
bool fitsARequestHead(QByteArrayView setCookie, const QNetworkCookie &cookie)
{
    const auto isControl = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    };
    const auto isTabOrEightBit = [](char c) { return c == '\t' || static_cast<unsigned char>(c) >= 0x80; };
    const QByteArray name = cookie.name();
    const QByteArray value = cookie.value();
    return std::none_of(setCookie.begin(), setCookie.end(), isControl)
        && std::none_of(name.begin(), name.end(), isTabOrEightBit)
        && std::none_of(value.begin(), value.end(), isTabOrEightBit);
}

// RFC 6265, section 5.3, step 11: name, domain and path make a cookie's identity.
QByteArray identityOf(const QNetworkCookie &cookie)
{
    return cookie.name() + '\0' + cookie.domain().toUtf8() + '\0' + cookie.path().toUtf8();
}

} // namespace

QString VisitCookieJar::defaultPath(const QString &requestPath)
{
    if (!requestPath.startsWith(u'/'))
        return u"/"_s;
    const qsizetype slash = requestPath.lastIndexOf(u'/');
    return slash == 0 ? u"/"_s : requestPath.left(slash);
}

void VisitCookieJar::storeFromAnswer(const QList<QByteArray> &setCookieValues, const HttpAddress &address)
{
    const QUrl url = cookieUrl(address);
    if (!url.isValid())
        return;
    QList<QNetworkCookie> cookies;
    for (const QByteArray &value : setCookieValues) {
        for (QNetworkCookie cookie : QNetworkCookie::parseCookies(value)) {
            if (!fitsARequestHead(value, cookie))
                continue;
            if (cookie.path().isEmpty())
                cookie.setPath(defaultPath(address.path));
            cookies.append(cookie);
        }
    }
    setCookiesFromUrl(cookies, url);
}

QByteArray VisitCookieJar::cookieHeaderFor(const HttpAddress &address) const
{
    const QUrl url = cookieUrl(address);
    if (!url.isValid())
        return QByteArray();
    QList<QNetworkCookie> cookies = cookiesForUrl(url);
    const auto creation
        = [this](const QNetworkCookie &cookie) { return m_created.value(identityOf(cookie), m_nextCreation); };
    std::stable_sort(cookies.begin(), cookies.end(), [&](const QNetworkCookie &a, const QNetworkCookie &b) {
        if (a.path().size() != b.path().size())
            return a.path().size() > b.path().size();
        return creation(a) < creation(b);
    });
    QByteArray header;
    for (const QNetworkCookie &cookie : cookies) {
        if (!header.isEmpty())
            header.append("; ");
        header.append(cookie.name()).append('=').append(cookie.value());
    }
    return header;
}

bool VisitCookieJar::insertCookie(const QNetworkCookie &cookie)
{
    const QByteArray identity = identityOf(cookie);
    const quint64 created = m_created.value(identity, m_nextCreation);
    // The base class deletes the old cookie first (through deleteCookie) and stores the new one
    // unless it has already expired.
    if (!QNetworkCookieJar::insertCookie(cookie))
        return false;
    m_created.insert(identity, created);
    if (created == m_nextCreation)
        ++m_nextCreation;
    return true;
}

bool VisitCookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    if (!QNetworkCookieJar::deleteCookie(cookie))
        return false;
    m_created.remove(identityOf(cookie));
    return true;
}
