// Stands in for <openssl/e_os2.h> in the sources built once for both core libraries:
// there it would be Debian's for one and Node's for the other. A source that
// needs it is listed with tarvo_abi_sources in its folder's CMakeLists.txt.
#error "libuv or OpenSSL header in a source shared by tarvo_core and tarvo_core_node: list it with tarvo_abi_sources"
