#include "settings/visit_settings.h"

#include "net/https_options.h"

#include <mutex>

namespace {

std::mutex httpsMutex;
HttpsOptions httpsInUse;

} // namespace

HttpsOptions httpsOptionsOf(const AppSettings &values)
{
    return httpsOptionsFromStored(values.httpsEnabled, values.httpsExtraCaFile, values.httpsPinnedSha256.join(u'\n'));
}

void useHttpsOptions(HttpsOptions options)
{
    const std::lock_guard lock(httpsMutex);
    httpsInUse = std::move(options);
}

HttpClientSettings visitSettings(const CancelSignal *cancel)
{
    HttpClientSettings settings {.cancel = cancel};
    const std::lock_guard lock(httpsMutex);
    settings.https = httpsInUse;
    return settings;
}
