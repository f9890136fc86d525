#pragma once

#include <util/base.h>

#if defined(__GNUC__)
#define VELLORA_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VELLORA_PRINTF_FORMAT(fmt, args)
#endif

// Writes one OBS log line, "[vellora-obs-plugin] " followed by the formatted text. Safe on any thread.
void plugin_log(int level, const char *format, ...) VELLORA_PRINTF_FORMAT(2, 3);
