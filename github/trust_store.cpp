#include "trust_store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "pem.h"

namespace github {
namespace {

struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileCloser {
    void operator()(const int* fd) const { close(*fd); }
};

// A root as the bundle holds it, still base64, with the key of its subject.
struct Root {
    std::string_view base64;  // into the bundle's text
    std::string subjectKey;
};

}  // namespace

struct BundleRoots {
    std::string path;
    bool read = false;  // the first look-up has read the bundle
    std::string text;
    bool whole = false;  // the index does not understand it: OpenSSL loads it whole instead
    std::vector<Root> roots;
    std::optional<std::string> problem;
};

void BundleRootsDeleter::operator()(BundleRoots* roots) const { delete roots; }

namespace {

// The look-up of one trust store, one TLS connection's.
struct Lookup {
    BundleRoots* bundle;
    bool loadedWhole = false;
};

std::string LastOpenSSLError() {
    char text[256] = "no reason given";
    if (unsigned long code = ERR_peek_last_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The whole file, read at once into memory sized for it.
bool ReadFile(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<const int, FileCloser> closer(&fd);
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EISDIR;  // what a bundle that is no regular file, such as a directory, comes to
        return false;
    }
    text.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t got = read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    return true;
}

// Reads the bundle and indexes its roots by the key of their subjects, or finds that it is not understood, or
// finds the problem with it.
void Index(BundleRoots& bundle) {
    bundle.read = true;
    errno = 0;
    if (!ReadFile(bundle.path, bundle.text)) {
        bundle.problem = "cannot read " + bundle.path + ": " + std::strerror(errno != 0 ? errno : EIO);
        return;
    }
    auto blocks = PEMCertificateBlocks(bundle.text);
    if (!blocks) {
        bundle.whole = true;
        return;
    }
    if (blocks->empty()) {
        bundle.problem = "no certificate in " + bundle.path;  // as OpenSSL refuses such a file
        return;
    }
    std::string der;
    for (std::string_view block : *blocks) {
        std::optional<std::string_view> subject;
        std::optional<std::string> key;
        if (DecodeBase64Block(block, der)) subject = CertificateSubject(der);
        if (subject) key = NameMatchKey(*subject);
        if (!key) {
            bundle.whole = true;
            bundle.roots.clear();
            return;
        }
        bundle.roots.push_back({block, std::move(*key)});
    }
}

// The key of a subject OpenSSL asks for, from the encoding it was read from; none for a name the key cannot be
// made of, which every root is then a candidate for.
std::optional<std::string> KeyOf(const X509_NAME* subject) {
    const unsigned char* der = nullptr;
    size_t size = 0;
    if (X509_NAME_get0_der(subject, &der, &size) != 1) return std::nullopt;
    return NameMatchKey(std::string_view(reinterpret_cast<const char*>(der), size));
}

// Puts every root of the bundle with this subject into the store, decoding only the candidates.
bool AddRootsOf(BundleRoots& bundle, X509_STORE* store, const X509_NAME* subject) {
    auto key = KeyOf(subject);
    std::string der;
    for (const Root& root : bundle.roots) {
        if (key && root.subjectKey != *key) continue;
        DecodeBase64Block(root.base64, der);  // it decoded when the bundle was indexed
        const auto* start = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<X509, CertificateDeleter> certificate(d2i_X509(nullptr, &start, static_cast<long>(der.size())));
        if (!certificate) {
            // OpenSSL would have refused the whole bundle for it, and every chain with it.
            bundle.problem = "a certificate in " + bundle.path + " is malformed: " + LastOpenSSLError();
            return false;
        }
        if (X509_NAME_cmp(X509_get_subject_name(certificate.get()), subject) != 0) continue;
        if (X509_STORE_add_cert(store, certificate.get()) != 1) return false;
    }
    return true;
}

// Hands back the store's own certificate of this subject, as OpenSSL's hashed-directory look-up does: `found`
// borrows the store's reference, and OpenSSL takes one of its own for its caller.
int Stored(X509_STORE* store, const X509_NAME* subject, X509_OBJECT* found) {
    if (X509_STORE_lock(store) != 1) return 0;
    X509_OBJECT* object = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, subject);
    X509* certificate = object != nullptr ? X509_OBJECT_get0_X509(object) : nullptr;
    bool handed = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
    X509_STORE_unlock(store);
    if (handed) X509_free(certificate);  // the reference set1 took: the store's own keeps the certificate
    return handed ? 1 : 0;
}

int LookUp(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* subject, X509_OBJECT* found) {
    auto* context = static_cast<Lookup*>(X509_LOOKUP_get_method_data(lookup));
    if (type != X509_LU_X509 || context == nullptr || subject == nullptr) return 0;
    BundleRoots& bundle = *context->bundle;
    if (!bundle.read) Index(bundle);
    if (bundle.problem) return 0;
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (bundle.whole) {
        if (!context->loadedWhole) {
            context->loadedWhole = true;
            if (X509_STORE_load_file(store, bundle.path.c_str()) != 1) {
                bundle.problem = "OpenSSL cannot load " + bundle.path + ": " + LastOpenSSLError();
                return 0;
            }
        }
    } else if (!AddRootsOf(bundle, store, subject)) {
        return 0;
    }
    return Stored(store, subject, found);
}

void FreeLookup(X509_LOOKUP* lookup) { delete static_cast<Lookup*>(X509_LOOKUP_get_method_data(lookup)); }

X509_LOOKUP_METHOD* BundleMethod() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* created = X509_LOOKUP_meth_new("issue-report CA bundle, read as chains ask");
        if (created != nullptr) {
            X509_LOOKUP_meth_set_get_by_subject(created, LookUp);
            X509_LOOKUP_meth_set_free(created, FreeLookup);
        }
        return created;
    }();
    return method;
}

}  // namespace

BundleRootsHandle LazyBundle(std::string path) {
    BundleRootsHandle roots(new BundleRoots());
    roots->path = std::move(path);
    return roots;
}

bool AddBundleLookup(SSL_CTX* ctx, BundleRoots& roots) {
    X509_LOOKUP_METHOD* method = BundleMethod();
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (method == nullptr || store == nullptr) return false;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
    if (lookup == nullptr) return false;
    if (X509_LOOKUP_get_method_data(lookup) != nullptr) return true;  // this store has it already
    auto* context = new (std::nothrow) Lookup{&roots};
    return context != nullptr && X509_LOOKUP_set_method_data(lookup, context) == 1;
}

const std::optional<std::string>& BundleProblem(const BundleRoots& roots) { return roots.problem; }

}  // namespace github
