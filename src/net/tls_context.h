#pragma once

#include <QString>

#include <memory>

struct ssl_ctx_st;

// The TLS settings every https visit shares: TLS 1.2 or newer, the system's certificate
// authorities and the extra CA file, certificate and host-name checks on. Made once per extra
// CA file (made anew when that file changes) and kept for the life of the process, so a visit
// does not read the system's trust store again. Raises AppError when the extra CA file cannot
// be read.
std::shared_ptr<ssl_ctx_st> tlsContextFor(const QString &extraCaFile);
