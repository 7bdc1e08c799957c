// The URL-session set-up every request of the recorded-session layer shares:
// certificates and host names are always verified, against the system's
// anchors plus the bundled CA "RapidSSL SHA256 CA - G3.cer" when the
// application ships it; completions run on the main queue. A failed check
// ends the request with an error, so the caller's failure path runs.
#pragma once

#include "os/url_session.h"

// A configuration with that trust and the idle time-out in seconds.
os::URLSessionConfiguration qvVodSessionConfiguration(double timeoutSeconds);
