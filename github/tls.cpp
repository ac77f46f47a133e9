#include "tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string_view>

#include "environment.h"

namespace github {
namespace {

// Where a TLS context keeps the set-up of the connection it serves.
int SetupIndex() {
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

TLSSetup* SetupOf(X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    return ssl != nullptr ? static_cast<TLSSetup*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SetupIndex())) : nullptr;
}

// libcurl falls back to the subject's CN when a certificate names no host in a subjectAltName; RFC 9525 and
// today's browsers do not, and neither does this client, for the server and for an HTTPS proxy alike. And a CA
// bundle found unusable fails every chain, as it did when OpenSSL loaded it whole.
int VerifyPeer(int preverified, X509_STORE_CTX* store) {
    TLSSetup* setup = SetupOf(store);
    if (setup != nullptr && TrustProblem(*setup)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    if (NamesAHost(X509_STORE_CTX_get_current_cert(store))) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    if (setup != nullptr) setup->UnnamedCertificate = true;
    return 0;
}

}  // namespace

TLSSetup TrustedRoots() {
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    TLSSetup setup;
    const char* bundle = EnvironmentValue("SSL_CERT_FILE");
    if (bundle == nullptr) bundle = libcurl->cainfo;
    if (bundle != nullptr) setup.Bundle = LazyBundle(bundle);
    const char* directory = EnvironmentValue("SSL_CERT_DIR");
    if (directory == nullptr) directory = libcurl->capath;
    if (directory != nullptr) setup.Directory = directory;
    return setup;
}

CURLcode OnTLSContext(CURL*, void* context, void* setup) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    auto* tls = static_cast<TLSSetup*>(setup);
    SSL_CTX_set_ex_data(ctx, SetupIndex(), tls);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), VerifyPeer);
    // libcurl was told of neither the bundle nor the directory, so that it loads neither itself; they go into
    // the store here, the bundle's look-up first.
    if (tls->Bundle && !AddBundleLookup(ctx, *tls->Bundle)) return CURLE_OUT_OF_MEMORY;
    if (tls->Directory && X509_STORE_load_path(SSL_CTX_get_cert_store(ctx), tls->Directory->c_str()) != 1) {
        return CURLE_OUT_OF_MEMORY;
    }
    return CURLE_OK;
}

std::optional<std::string> TrustProblem(const TLSSetup& setup) {
    if (!setup.Bundle) return std::nullopt;
    const std::optional<std::string>& problem = BundleProblem(*setup.Bundle);
    if (!problem) return std::nullopt;
    return "cannot use the trusted certificates: " + *problem;
}

bool TLSIsOpenSSL() {
    // The TLS context callback hands over an OpenSSL SSL_CTX only when libcurl was built with OpenSSL.
    const char* backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return backend != nullptr && std::string_view(backend).starts_with("OpenSSL/");
}

}  // namespace github
