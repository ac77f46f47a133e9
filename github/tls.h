// What the client checks of a TLS peer beyond libcurl's own checks, through libcurl's TLS set-up callback.
#pragma once

#include <curl/curl.h>

namespace github {

// What the checks found, for the message of a refused connection.
struct TLSChecks {
    bool UnnamedCertificate = false;  // a certificate named no host in a subjectAltName
};

// Whether libcurl speaks TLS through OpenSSL, the only library the checks know: with another, libcurl's own
// defaults stand.
bool TLSIsOpenSSL();

// CURLOPT_SSL_CTX_FUNCTION, with a TLSChecks as its data: called for every TLS connection, the proxy's
// included. Refuses a certificate that names no host in a subjectAltName.
CURLcode OnTLSContext(CURL* easy, void* context, void* checks);

}  // namespace github
