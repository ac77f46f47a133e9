// Each way libcurl's versions differ, decided on both sides of the version that changed it: the facts are handed
// the libcurl to decide for, as the watchdog is handed its clock.
#include "libcurl_facts.h"

#include <gtest/gtest.h>

#include <memory>

namespace github::libcurl {
namespace {

// The running libcurl's description, but for its version and its TLS library.
curl_version_info_data Libcurl(unsigned version, const char* tls = "OpenSSL/3.0.19") {
    curl_version_info_data libcurl = Running();
    libcurl.version_num = version;
    libcurl.ssl_version = tls;
    return libcurl;
}

TEST(LibcurlFacts, DecideByTheVersionTheyAreGiven) {
    struct Case {
        const char* what;
        unsigned version;
        bool decodesProxyCredentials;
        bool quickExitOfItsOwn;
        bool headLineRefusedAsMemory;  // CURLE_OUT_OF_MEMORY without a word, rather than CURLE_TOO_LARGE
    };
    const Case cases[] = {
        {"7.88.1 (Debian 12)", 0x075801, true, false, true},
        {"8.5.0", 0x080500, true, false, true},
        {"8.6.0", 0x080600, true, false, false},
        {"8.7.1", 0x080701, true, false, false},
        {"8.8.0", 0x080800, false, false, false},
        {"8.14.1 (Debian 13)", 0x080e01, false, false, false},
        {"8.19.0", 0x081300, false, false, false},
        {"8.20.0", 0x081400, false, true, false},
        {"8.23.0", 0x081700, false, true, false},
    };
    for (const Case& c : cases) {
        const curl_version_info_data libcurl = Libcurl(c.version);
        EXPECT_EQ(DecodesProxyCredentials(libcurl), c.decodesProxyCredentials) << c.what;
        EXPECT_EQ(ResolverQuickExit(libcurl).has_value(), c.quickExitOfItsOwn) << c.what;
        EXPECT_EQ(RefusedTheHead(CURLE_OUT_OF_MEMORY, "", libcurl), c.headLineRefusedAsMemory) << c.what;
        EXPECT_EQ(RefusedTheHead(static_cast<CURLcode>(100), "", libcurl), !c.headLineRefusedAsMemory) << c.what;
        // Either way, words of libcurl's own that say so, and no other failure: not its counts, which take in the
        // proxy's CONNECT answer, its lines (8.14 on, with the code of a line beyond the buffer) or its bytes.
        EXPECT_TRUE(RefusedTheHead(CURLE_RECV_ERROR,
                                   "h2_process_pending_input: nghttp2_session_mem_recv() returned "
                                   "-902:The user callback function failed",
                                   libcurl))
            << c.what;
        EXPECT_FALSE(RefusedTheHead(static_cast<CURLcode>(100), "Too many response headers, 5000 is max", libcurl))
            << c.what;
        EXPECT_FALSE(RefusedTheHead(CURLE_RECV_ERROR, "Too large response headers: 307300 > 307200", libcurl))
            << c.what;
        EXPECT_FALSE(RefusedTheHead(CURLE_RECV_ERROR, "Connection reset by peer", libcurl)) << c.what;
        EXPECT_FALSE(RefusedTheHead(CURLE_OUT_OF_MEMORY, "Out of memory", libcurl)) << c.what;
    }
}

TEST(LibcurlFacts, OpenSSLIsOpenSSLAlone) {
    struct Case {
        const char* tls;
        bool openSSL;
    };
    const Case cases[] = {
        {"OpenSSL/3.0.19", true},
        {"OpenSSL/3.5.9", true},
        {"wolfSSL/5.6.6", false},
        {"LibreSSL/3.8.2", false},
        {"BoringSSL", false},
        {"GnuTLS/3.8.9", false},
        {"(OpenSSL/3.0.2) GnuTLS/3.7.3", false},  // built for several, speaking through the one not in parentheses
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLSIsOpenSSL(Libcurl(0x075801, c.tls)), c.openSSL) << (c.tls ? c.tls : "none");
}

TEST(LibcurlFacts, NameOptionsTheLibcurlThatRunsKnows) {
#if LIBCURL_VERSION_NUM >= 0x081400
    EXPECT_EQ(ResolverQuickExit(Libcurl(0x081400)), CURLMOPT_QUICK_EXIT);
#endif
    std::optional<CURLMoption> quickExit = ResolverQuickExit();
    if (!quickExit) GTEST_SKIP() << "libcurl " << Running().version << " has no resolver threads of its own";
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    EXPECT_EQ(curl_multi_setopt(multi.get(), *quickExit, 1L), CURLM_OK);
}

}  // namespace
}  // namespace github::libcurl
