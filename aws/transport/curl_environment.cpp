// libcurl's view of the process environment, which is empty. libcurl would
// read proxies, the file to log TLS session keys to (SSLKEYLOGFILE) and
// more from it; the transport hands it every setting itself, from the
// environment seam, so nothing reaches libcurl past that. Every program
// that links libcurl is linked with -Wl,--wrap=curl_getenv.
extern "C" char* __wrap_curl_getenv(const char* name);

extern "C" char* __wrap_curl_getenv(const char* /*name*/) { return nullptr; }
