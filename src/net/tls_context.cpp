#include "net/tls_context.h"

#include "core/app_error.h"
#include "net/openssl_library.h"
#include "net/tls_errors.h"

#include <QFile>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Room for several TLS records per read, so a large answer takes few system calls.
constexpr size_t kReadBufferLength = 64 * 1024;

struct ContextKey {
    QString extraCaFile;
    qint64 modified = 0; // of the extra CA file, in ms since the epoch
    qint64 size = 0;
    bool operator<(const ContextKey &other) const
    {
        return std::tie(extraCaFile, modified, size) < std::tie(other.extraCaFile, other.modified, other.size);
    }
};

std::shared_ptr<ssl_ctx_st> makeContext(const QString &extraCaFile)
{
    const OpenSslLibrary &openssl = openSsl();
    std::shared_ptr<SSL_CTX> context(openssl.SSL_CTX_new(openssl.TLS_client_method()), openssl.SSL_CTX_free);
    if (!context)
        throw AppError(tlsFailureMessage(TlsFailure::HandshakeFailed, u"OpenSSL: SSL_CTX_new failed"_s));
    SSL_CTX *ctx = context.get();
    openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // A peer that closes without close_notify ends a body read to the close as a plain peer does.
    openssl.SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // Every visit is a connection of its own: no session is kept for resumption.
    openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
    openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    openssl.SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferLength);
    // The system's authorities as one bundle read into memory, not the folder of hashed links:
    // looking there for an issuer the peer sent (any intermediate) costs a folder scan per visit.
    const char *bundleVariable = std::getenv(openssl.X509_get_default_cert_file_env());
    const char *bundle = bundleVariable != nullptr ? bundleVariable : openssl.X509_get_default_cert_file();
    openssl.ERR_clear_error();
    if (openssl.SSL_CTX_load_verify_file(ctx, bundle) != 1)
        openssl.SSL_CTX_set_default_verify_paths(ctx);
    openssl.ERR_clear_error();
    if (!extraCaFile.isEmpty()) {
        openssl.ERR_clear_error();
        const QByteArray path = QFile::encodeName(extraCaFile);
        if (openssl.SSL_CTX_load_verify_locations(ctx, path.constData(), nullptr) != 1) {
            const unsigned long error = openssl.ERR_get_error();
            const char *reason = openssl.ERR_reason_error_string(error);
            openssl.ERR_clear_error();
            throw AppError(tlsFailureMessage(TlsFailure::ExtraCaFileUnreadable,
                extraCaFile + u"："_s + (reason != nullptr ? QString::fromUtf8(reason) : u"unreadable"_s)));
        }
    }
    return context;
}

} // namespace

std::shared_ptr<ssl_ctx_st> tlsContextFor(const QString &extraCaFile)
{
    static std::mutex mutex;
    static std::map<ContextKey, std::shared_ptr<SSL_CTX>> contexts;

    ContextKey key {extraCaFile};
    struct stat file { };
    if (!extraCaFile.isEmpty() && ::stat(QFile::encodeName(extraCaFile).constData(), &file) == 0) {
        key.modified = qint64(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000;
        key.size = file.st_size;
    }
    std::lock_guard lock(mutex);
    auto found = contexts.find(key);
    if (found != contexts.end())
        return found->second;
    std::shared_ptr<SSL_CTX> context = makeContext(extraCaFile);
    // A changed file replaces its older context (connections still open keep theirs).
    std::erase_if(contexts, [&](const auto &entry) { return entry.first.extraCaFile == extraCaFile; });
    contexts.emplace(key, context);
    return context;
}
