#pragma once

#include <QString>

#include <functional>
#include <netinet/in.h>

class CancelSignal;

// Looks a host name up: returns a getaddrinfo() code (0 on success) and, on success, the
// first IPv4 address; sets error to errno for EAI_SYSTEM.
using HostResolver = std::function<int(const QByteArray &host, in_addr &address, int &error)>;

// getaddrinfo() with AF_INET, first address only.
int resolveWithSystem(const QByteArray &host, in_addr &address, int &error);

// The host's first IPv4 address. A numeric address needs no lookup. A name is looked up on
// a helper thread while this one waits on the cancel signal too, so a cancel ends the wait at
// once (the helper then finishes on its own). Raises AppError with the socket error message
// (11001 "Host not found." and the like) or FetchCancelled.
in_addr lookupHost(const QString &host, const CancelSignal *cancel, const HostResolver &resolver = resolveWithSystem);
