/* Preloaded into a process with LD_PRELOAD, answers as an unusual or broken platform would, each way chosen by a
   variable of the environment, so that a test can show what the real binary makes of it:
     BROKEN_WRITE_TO_STDOUT=0     write(1, ...) takes nothing and names no error, as a full device may
     BROKEN_CLOSE_OF_STDOUT=EIO   close(1) fails with EIO, as NFS or a quota reports a write that failed
     BROKEN_TCP_INFO=zeros        getsockopt(TCP_INFO) answers with zeros, as gVisor's network stack does
     BROKEN_TLS_LIBRARY=NAME      curl_version_info names NAME as libcurl's TLS library, as a libcurl built on
                                  another one would
     BROKEN_HOLD_AFTER_THE_FIRST_ANSWER_MS=N
                                  the process is held N ms once libcurl has handed over the first answer, before it
                                  goes on (to a redirect's request, say), as a Ctrl-Z or a starved machine holds it
   Everything else goes to the real functions. */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char* broken(const char* name, const char* value) {
    const char* set = getenv(name);
    return set != NULL && (value == NULL || strcmp(set, value) == 0) ? set : NULL;
}

ssize_t write(int fd, const void* bytes, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (fd == STDOUT_FILENO && count > 0 && broken("BROKEN_WRITE_TO_STDOUT", "0")) return 0;
    if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    return real(fd, bytes, count);
}

int close(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int closed = real(fd);
    if (fd == STDOUT_FILENO && closed == 0 && broken("BROKEN_CLOSE_OF_STDOUT", "EIO")) {
        errno = EIO;
        return -1;
    }
    return closed;
}

int getsockopt(int socket, int level, int name, void* value, socklen_t* size) {
    static int (*real)(int, int, int, void*, socklen_t*);
    if (real == NULL) real = (int (*)(int, int, int, void*, socklen_t*))dlsym(RTLD_NEXT, "getsockopt");
    int answered = real(socket, level, name, value, size);
    if (answered == 0 && level == IPPROTO_TCP && name == TCP_INFO && broken("BROKEN_TCP_INFO", "zeros")) {
        memset(value, 0, *size);
    }
    return answered;
}

curl_version_info_data* curl_version_info(CURLversion age) {
    static curl_version_info_data* (*real)(CURLversion);
    static curl_version_info_data changed;
    if (real == NULL) real = (curl_version_info_data * (*)(CURLversion)) dlsym(RTLD_NEXT, "curl_version_info");
    curl_version_info_data* info = real(age);
    const char* library = broken("BROKEN_TLS_LIBRARY", NULL);
    if (library == NULL || info == NULL) return info;
    changed = *info;
    changed.ssl_version = library;
    return &changed;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    static CURLMcode (*real)(CURLM*, CURL*);
    static int transfers;
    if (real == NULL) real = (CURLMcode(*)(CURLM*, CURL*))dlsym(RTLD_NEXT, "curl_multi_remove_handle");
    const char* hold = broken("BROKEN_HOLD_AFTER_THE_FIRST_ANSWER_MS", NULL);
    if (hold != NULL && transfers++ == 0) {
        long ms = strtol(hold, NULL, 10);
        struct timespec held = {ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&held, &held) != 0 && errno == EINTR) {
        }
    }
    return real(multi, easy);
}
