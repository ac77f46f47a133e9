#include "tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string_view>

namespace github {
namespace {

// Where a TLS context keeps the checks of the connection it serves.
int ChecksIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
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
// today's browsers do not, and neither does this client, for the server and for an HTTPS proxy alike.
int RequireSubjectAltName(int preverified, X509_STORE_CTX* store) {
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    if (NamesAHost(X509_STORE_CTX_get_current_cert(store))) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr) {
        auto* checks = static_cast<TLSChecks*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ChecksIndex()));
        if (checks != nullptr) checks->UnnamedCertificate = true;
    }
    return 0;
}

}  // namespace

CURLcode OnTLSContext(CURL*, void* context, void* checks) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, ChecksIndex(), checks);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), RequireSubjectAltName);
    return CURLE_OK;
}

bool TLSIsOpenSSL() {
    // The TLS context callback hands over an OpenSSL SSL_CTX only when libcurl was built with OpenSSL.
    const char* backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return backend != nullptr && std::string_view(backend).starts_with("OpenSSL/");
}

}  // namespace github
