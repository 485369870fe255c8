#pragma once
// The event registration token the WebView2 SDK's header expects from the Windows SDK; MinGW's
// headers do not have it. A 64-bit value that names one registration.
#include <stdint.h>

#ifndef __eventtoken_h__
#define __eventtoken_h__
typedef struct EventRegistrationToken {
    int64_t value;
} EventRegistrationToken;
#endif
