// The system's name look-up (getaddrinfo, freeaddrinfo, struct addrinfo):
// its header on each platform, and the codes one of them lacks.
#pragma once

// libuv includes the look-up's header in the order the platform needs:
// netdb.h on POSIX, winsock2.h before ws2tcpip.h on Windows.
#include <uv.h>

// Windows has no code for "the system failed"; a plain failure stands in.
#ifndef EAI_SYSTEM
#define EAI_SYSTEM EAI_FAIL
#endif
