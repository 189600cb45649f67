#include "net/tls_context.h"

#include "core/app_error.h"
#include "core/unique_fd.h"
#include "net/openssl_library.h"
#include "net/tls_errors.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Room for several TLS records per read, so a large answer takes few system calls.
constexpr size_t kReadBufferLength = 64 * 1024;
constexpr int kMinSecurityLevel = 2;
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Why the extra CA file cannot be read, when the file itself is the cause; empty otherwise.
QString fileProblem(const QByteArray &path)
{
    struct stat file { };
    if (::stat(path.constData(), &file) != 0)
        return errno == ENOENT || errno == ENOTDIR ? u"文件不存在"_s : QString::fromUtf8(::strerror(errno));
    if (S_ISDIR(file.st_mode))
        return u"这是一个文件夹，不是文件"_s;
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen())
        return errno == EACCES ? u"没有读取权限"_s : QString::fromUtf8(::strerror(errno));
    return QString();
}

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
    // Security level 2 at least, whatever the system's configuration says: keys of 112 bits of
    // strength (RSA and DH of 2048 bits, ECC of 224), no SHA-1 signatures.
    if (openssl.SSL_CTX_get_security_level(ctx) < kMinSecurityLevel)
        openssl.SSL_CTX_set_security_level(ctx, kMinSecurityLevel);
    // HTTP/1.1 named in the handshake: a server that speaks HTTP/2 alone can refuse it there.
    openssl.SSL_CTX_set_alpn_protos(ctx, kAlpnHttp11, static_cast<unsigned int>(sizeof kAlpnHttp11));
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
            QString problem = fileProblem(path);
            if (problem.isEmpty()) {
                problem = u"文件中没有可用的 PEM 证书"_s;
                if (reason != nullptr)
                    problem += u"（"_s + QString::fromUtf8(reason) + u'）';
            }
            throw AppError(tlsFailureMessage(TlsFailure::ExtraCaFileUnreadable, extraCaFile + u"："_s + problem));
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
