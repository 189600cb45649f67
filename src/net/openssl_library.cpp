#include "net/openssl_library.h"

#include "core/app_error.h"
#include "net/tls_errors.h"

#include <QLibrary>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void failToLoad(const QLibrary &library, const char *file)
{
    throw AppError(tlsFailureMessage(TlsFailure::LibraryMissing,
        u"无法加载 %1：%2（请安装 libssl3）"_s.arg(QString::fromLocal8Bit(file), library.errorString())));
}

// A resolved symbol is an untyped address; the pointer's own type comes from OpenSSL's declaration.
template<typename Function> void resolve(QLibrary &library, const char *file, const char *name, Function &pointer)
{
    const QFunctionPointer address = library.resolve(name);
    if (address == nullptr)
        failToLoad(library, file);
    pointer = reinterpret_cast<Function>(address);
}

} // namespace

OpenSslLibrary loadOpenSsl(const char *file)
{
    // Never unloaded (QLibrary leaves a loaded library in place when it goes): connections and
    // contexts live until the process ends, and OpenSSL's own clean-up at exit runs from the
    // library.
    QLibrary library(QString::fromLocal8Bit(file));
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load())
        failToLoad(library, file);
    OpenSslLibrary functions;
#define CHENGYU_OPENSSL_RESOLVE(name) resolve(library, file, #name, functions.name);
    CHENGYU_OPENSSL_FUNCTIONS(CHENGYU_OPENSSL_RESOLVE)
#undef CHENGYU_OPENSSL_RESOLVE
    return functions;
}

const OpenSslLibrary &openSsl()
{
    // A failed load leaves the value unmade, so the next https visit tries again.
    static const OpenSslLibrary functions = loadOpenSsl("libssl.so.3");
    return functions;
}
