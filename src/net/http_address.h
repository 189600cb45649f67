#pragma once

#include <QString>
#include <QtGlobal>

// An address taken apart the way the client sends it. Nothing is percent-encoded or decoded:
// the parts are the address's own text (backslashes in front of the query turned into "/").
struct HttpAddress {
    QString scheme; // as written
    QString host; // as written, without user name and password
    QString portText; // as written; empty when the address names no port
    quint16 port = 80;
    bool tls = false; // an https address, visited over TLS (only when https visits are on)
    QString path; // from the first "/" after the host up to "?" or "#"; "/" when there is none
    QString query; // after "?" up to "#", without the "?"; empty when there is none

    // Raises AppError with the client's message (NetFailure) for an address that cannot be
    // fetched: no "://", https (unless httpsEnabled: then port 443 unless written), another
    // scheme without a port, an empty host, a bad port.
    static HttpAddress parse(const QString &address, bool httpsEnabled = false);

    // Path and query as they go into the request line; an empty query is dropped with its "?".
    QString target() const;
    // The host as written, with ":" and the port when the port is not 80 (443 for https).
    QString hostHeader() const;

    // The absolute address a "Location" value leads to from this address (RFC 3986, section 5,
    // on the raw text): a location without scheme and host keeps this address's scheme, host
    // and port; a relative path is merged with this path and its dot segments removed.
    QString resolveLocation(const QString &location) const;
};

// The address as the operator sees it in every output (log view, trace, runs.db, history,
// command line, alerts): the password of its user information replaced by "***"
// ("http://user:***@host/path"), every other character kept. The user information is the
// authority's text in front of its last "@", the authority ending at the first "/", "\\", "?"
// or "#" after "//", as the client reads it. An address without one is returned unchanged,
// with one exception: when the text after the authority's ":" is no port, a password typed with
// "/", "\\", "?" or "#" in it ended the authority early, and it is masked up to the "@" in front
// of the host ("http://u:pa?ss@host/" shows as "http://u:***@host/").
QString maskedAddress(const QString &address);
