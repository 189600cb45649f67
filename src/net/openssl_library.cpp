#include "net/openssl_library.h"

#include "core/app_error.h"
#include "net/tls_errors.h"

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void failToLoad(const char *file)
{
    const char *reason = ::dlerror();
    throw AppError(tlsFailureMessage(TlsFailure::LibraryMissing,
        u"无法加载 %1：%2（请安装 libssl3）"_s.arg(
            QString::fromLocal8Bit(file), reason != nullptr ? QString::fromLocal8Bit(reason) : u"unknown error"_s)));
}

// dlsym gives an untyped address; the pointer's own type comes from OpenSSL's declaration.
template<typename Function> void resolve(void *library, const char *file, const char *name, Function &pointer)
{
    void *address = ::dlsym(library, name);
    if (address == nullptr)
        failToLoad(file);
    pointer = reinterpret_cast<Function>(address);
}

} // namespace

OpenSslLibrary loadOpenSsl(const char *file)
{
    // Never closed: connections and contexts live until the process ends, and OpenSSL's own
    // clean-up at exit runs from the library.
    void *library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        failToLoad(file);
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
