#pragma once

#include "net/http_address.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

// The head of a GET request exactly as it goes out: request line, Host, Accept,
// Accept-Encoding, User-Agent, and Cookie when a value is given; CR LF after each line and
// an empty line at the end. Nothing else: no Connection, no Authorization. The cookie value
// passes the rule of toSevenBitText byte by byte, so no line can be added to the head.
QByteArray buildGetRequest(const HttpAddress &address, QByteArrayView cookie = {});

// The head is 7-bit text: a character outside U+0000..U+007F becomes "?" (one per UTF-16
// unit, so a character outside the Basic Multilingual Plane becomes two). CR, LF and NUL
// become "?" as well, so no address can break the head's lines.
QByteArray toSevenBitText(QStringView text);
