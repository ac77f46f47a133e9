// What the client adds to libcurl's TLS, through libcurl's TLS set-up callback: the trusted roots, put in
// place so that the CA bundle is read only as chains ask for it, and the certificate checks libcurl does not
// make. Only with OpenSSL; with another TLS library, libcurl's own defaults stand.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "trust_store.h"

namespace github {

struct TLSSetup {
    // Where the trusted roots come from, for the service and an HTTPS proxy alike: the CA bundle, looked up
    // before the hashed directory, as OpenSSL looks in a bundle it has loaded before such a directory.
    BundleRootsHandle Bundle;
    std::optional<std::string> Directory;
    // What the checks found, for the message of a refused connection.
    bool UnnamedCertificate = false;  // a certificate named no host in a subjectAltName
};

// Whether libcurl speaks TLS through OpenSSL, the only TLS library the set-up knows.
bool TLSIsOpenSSL();

// The trusted roots libcurl would use: SSL_CERT_FILE and SSL_CERT_DIR, each in place of libcurl's own default
// bundle or directory, as in OpenSSL's own tools.
TLSSetup TrustedRoots();

// CURLOPT_SSL_CTX_FUNCTION, with a TLSSetup as its data: called for every TLS connection, a proxy's included.
CURLcode OnTLSContext(CURL* easy, void* context, void* setup);

// Why the trusted roots cannot be used, once a chain has asked for them and found out.
std::optional<std::string> TrustProblem(const TLSSetup& setup);

}  // namespace github
