#pragma once

#include <QString>

// Every message the HTTP client fails with, apart from an answer's own status line.

enum class NetFailure {
    IoHandlerNotValid, // an https address: this client has no TLS layer
    UnknownProtocol, // no "://", or a scheme other than http/https without a port
    EmptyHost, // the message is empty
    InvalidPort, // a port that is not a number from 1 to 65535
    ConnectTimedOut,
    ReadTimedOut,
    ConnectionClosedGracefully, // the peer closed before the answer was complete
    MaxLineLengthExceeded,
    MalformedChunkedBody,
    ConflictingContentLength, // Content-Length values that differ: the body's end is unknown
};

QString netFailureMessage(NetFailure failure);

// Network errors carry the Windows Sockets code the operator knows, in three pieces:
// "Socket Error # <code>", CR LF, the code's text.
QString socketErrorMessage(int wsaCode);

// Maps an errno value of a socket call to its Windows Sockets code. An errno without a
// counterpart keeps its own number (and the system's text for it).
int wsaCodeForErrno(int error);

// Maps a getaddrinfo() result (with errno for EAI_SYSTEM) to its Windows Sockets code.
int wsaCodeForResolverError(int gaiError, int error);
