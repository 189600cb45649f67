#pragma once

#include "net/http_address.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

// The head of a GET request exactly as it goes out: request line, Host, Accept,
// Accept-Encoding, User-Agent, and Cookie when a value is given; CR LF after each line and
// an empty line at the end. Nothing else: no Connection, no Authorization. The cookie value
// passes the rule of toSevenBitText byte by byte, so no line can be added to the head.
QByteArray buildGetRequest(const HttpAddress &address, QByteArrayView cookie = {});

// A POST of a body, as our alerts send it: the request line, Host, User-Agent, Accept,
// Content-Type, Content-Length, the given header lines, "Connection: close", the empty line,
// then the body. Names and values pass toSevenBitText's rule (a value outside 7-bit ASCII must
// come encoded, as RFC 2047 says), so no header can add a line of its own.
struct PostRequest {
    QByteArray contentType;
    QList<std::pair<QByteArray, QString>> headers;
    QByteArray body;
};
QByteArray buildPostRequest(const HttpAddress &address, const PostRequest &request);

// The head is 7-bit text: a character outside U+0000..U+007F becomes "?" (one per UTF-16
// unit, so a character outside the Basic Multilingual Plane becomes two). CR, LF and NUL
// become "?" as well, so no address can break the head's lines.
QByteArray toSevenBitText(QStringView text);
