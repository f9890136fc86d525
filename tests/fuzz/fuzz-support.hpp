#pragma once

#include <util/base.h>

#include <cstdarg>

// Fuzz runs are about the parsers: the log lines they write are dropped instead of printed.
inline void silenceObsLog()
{
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
}

#define FUZZ_CHECK(condition)                                                                                          \
	do {                                                                                                           \
		if (!(condition))                                                                                      \
			__builtin_trap();                                                                              \
	} while (0)
