// The CA bundle's roots, handed to OpenSSL one subject at a time, as the chains it verifies ask for them.
//
// Loading a bundle decodes every root's public key, which OpenSSL 3.0 does through its decoder framework at a
// cost of 20-30 ms for the 144 roots of Debian 12's bundle, at every start; a search needs one or two of them.
// The bundle is indexed by subject instead (about a millisecond, on the first look-up, which comes after the
// ClientHello is on its way), and a root is decoded only when a chain asks for its subject. OpenSSL sees the
// same roots either way: every root of that subject goes into its store, where it would have been all along,
// and a bundle this index does not understand is loaded by OpenSSL whole.
#pragma once

#include <memory>
#include <optional>
#include <string>

using SSL_CTX = struct ssl_ctx_st;

namespace github {

struct BundleRoots;
struct BundleRootsDeleter {
    void operator()(BundleRoots* roots) const;
};
using BundleRootsHandle = std::unique_ptr<BundleRoots, BundleRootsDeleter>;

// The bundle at `path`; nothing is read yet.
BundleRootsHandle LazyBundle(std::string path);

// Adds a look-up in the bundle to the trust store of `ctx`, before any other. Returns false when OpenSSL
// cannot allocate it.
bool AddBundleLookup(SSL_CTX* ctx, BundleRoots& roots);

// Why the bundle cannot be trusted, once a look-up has found out: it cannot be read, holds no certificate, or
// holds one that is malformed. A chain must then fail, as it would have when the whole bundle was loaded.
const std::optional<std::string>& BundleProblem(const BundleRoots& roots);

}  // namespace github
