#pragma once

#include "net/http_address.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkCookieJar>

// The cookies of one fetch: Qt's jar, with the two points where it departs from RFC 6265
// put right. A cookie without Path gets the RFC's default path ("/a" for "/a/b", where
// Qt would store "/a/"), and the Cookie value lists longer paths first and, among equal
// paths, the earlier created first, a replaced cookie keeping its first creation (Qt
// moves it to the end).
class VisitCookieJar : public QNetworkCookieJar {
public:
    // RFC 6265, section 5.3: the Set-Cookie values of an answer to a request for address. A
    // Set-Cookie holding a control character (a tab apart), or a name or value holding a tab or
    // a byte outside 7-bit ASCII, is ignored.
    void storeFromAnswer(const QList<QByteArray> &setCookieValues, const HttpAddress &address);
    // RFC 6265, section 5.4: the Cookie value for a request to address; empty when none match.
    QByteArray cookieHeaderFor(const HttpAddress &address) const;

    // RFC 6265, section 5.1.4: the directory of a request path.
    static QString defaultPath(const QString &requestPath);

    bool insertCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;

private:
    QHash<QByteArray, quint64> m_created; // cookie identity -> creation order
    quint64 m_nextCreation = 0;
};
