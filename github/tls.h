// Trust, set up in one place: which roots libcurl and OpenSSL trust, and the check of a certificate libcurl
// does not make itself, for the service and an HTTPS proxy alike.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>

#include "transfer_failure.h"

namespace github {

// What the TLS callbacks work with. Outlives every transfer of its handle.
struct TLSChecks {
    TransferFailure& failure;               // where a check records why it refused, and a callback that failed why
    std::function<void()> HandshakeBegins;  // told as each TLS handshake begins, a proxy's included
    // How many of libcurl's and OpenSSL's allocations had failed as the first peer's certificate was checked, since
    // this was last reset: libcurl checks the host after the handshake, and carries on from a failed allocation
    // there with less checked (a subjectAltName it could not read, it matches the host against the CN instead).
    std::optional<unsigned long> failuresAsCertificatesChecked{};
};

// Sets up all of trust on `easy`. The roots are those libcurl and OpenSSL trust as they ship, read by OpenSSL:
// SSL_CERT_FILE and SSL_CERT_DIR, when set, each replace their own default, the bundle or the directory, and
// the other default stays, as in OpenSSL's own tools. A certificate must also name its host in a subjectAltName,
// which only OpenSSL lets the client check: libcurl must speak TLS through it. Returns what libcurl said to an
// option it refused.
CURLcode ConfigureTrust(CURL* easy, TLSChecks& checks);

}  // namespace github
