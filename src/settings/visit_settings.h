#pragma once

#include "net/http_limits.h"
#include "settings/app_settings.h"

class CancelSignal;

// The https options of the settings' values. A fingerprint line that cannot be read (a
// hand-edited file) pins nothing, so such a server's chain must verify: the safe side;
// settingsFileProblems names the line.
HttpsOptions httpsOptionsOf(const AppSettings &values);

// The https options every visit of this process uses from now on: set at start-up from the
// settings file, and again when the operator saves the settings. Any thread may call it.
void useHttpsOptions(HttpsOptions options);

// The settings of one visit: the program's limits, the https options in use and the signal
// that cancels the visit when the process exits.
HttpClientSettings visitSettings(const CancelSignal *cancel);
