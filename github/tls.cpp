#include "tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "callback_guard.h"
#include "environment.h"
#include "libcurl_facts.h"
#include "library_allocations.h"

namespace github {
namespace {

// Where a TLS context keeps the checks of the transfer it serves; -1 if OpenSSL could not make room for it.
int ChecksIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

TLSChecks* ChecksOf(X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    return ssl != nullptr ? static_cast<TLSChecks*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ChecksIndex())) : nullptr;
}

bool NamesAHost(X509* certificate) {
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    bool named = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        int type = sk_GENERAL_NAME_value(names, i)->type;
        named = named || type == GEN_DNS || type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    return named;
}

// libcurl falls back to the subject's CN when a certificate names no host in a subjectAltName; RFC 9525 and
// today's browsers do not, and neither does this client, for the server and for an HTTPS proxy alike. Only the
// peer's own certificate names a host: the CAs above it in the chain name none.
int CheckPeer(int preverified, X509_STORE_CTX* store, TLSChecks& checks) {
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    if (!checks.failuresAsCertificatesChecked) checks.failuresAsCertificatesChecked = LibraryAllocationFailures();
    if (NamesAHost(X509_STORE_CTX_get_current_cert(store))) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    checks.failure.Record(
        "SSL certificate problem: the certificate names no host in a subjectAltName (a CN alone is not accepted)");
    return 0;
}

// OpenSSL's verify callback, for each certificate of the chain. A failure in a callback fails the handshake.
int VerifyPeer(int preverified, X509_STORE_CTX* store) noexcept {
    constexpr int kFailed = -1;
    TLSChecks* checks = ChecksOf(store);
    int verdict = checks == nullptr  // the set-up below always puts the checks in place; without them, refuse
                      ? kFailed
                      : CallFromC(checks->failure, kFailed, [&] { return CheckPeer(preverified, store, *checks); });
    if (verdict != kFailed) return verdict;
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
}

// CURLOPT_SSL_CTX_FUNCTION, called as every TLS handshake begins, a proxy's included.
CURLcode OnTLSContext(CURL*, void* context, void* data) noexcept {
    auto& checks = *static_cast<TLSChecks*>(data);
    return CallFromC(checks.failure, CURLE_ABORTED_BY_CALLBACK, [&] {
        if (checks.HandshakeBegins) checks.HandshakeBegins();
        auto* ctx = static_cast<SSL_CTX*>(context);
        if (SSL_CTX_set_ex_data(ctx, ChecksIndex(), &checks) != 1) {
            checks.failure.RecordOutOfMemory();  // OpenSSL's only reason to refuse
            return CURLE_OUT_OF_MEMORY;
        }
        SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), VerifyPeer);
        return CURLE_OK;
    });
}

}  // namespace

CURLcode ConfigureTrust(CURL* easy, TLSChecks& checks) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    // Only a variable that is set replaces its default; libcurl's defaults are this system's bundle and
    // directory. Tests use them to trust a test CA.
    if (const char* bundle = EnvironmentValue("SSL_CERT_FILE")) {
        set(CURLOPT_CAINFO, bundle);
        set(CURLOPT_PROXY_CAINFO, bundle);
    }
    if (const char* directory = EnvironmentValue("SSL_CERT_DIR")) {
        set(CURLOPT_CAPATH, directory);
        set(CURLOPT_PROXY_CAPATH, directory);
    }
    // libcurl hands the callback an OpenSSL SSL_CTX only when it speaks TLS through OpenSSL.
    if (libcurl::TLSIsOpenSSL()) {
        set(CURLOPT_SSL_CTX_FUNCTION, OnTLSContext);
        set(CURLOPT_SSL_CTX_DATA, &checks);
    }
    return rc;
}

}  // namespace github
