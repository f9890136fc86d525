#include "base/plugin-log.hpp"
#include "base/plugin-constants.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
struct FreeDeleter {
	void operator()(char *p) const { std::free(p); }
};
} // namespace

void plugin_log(int level, const char *format, ...)
{
	// The caller's format is copied behind the module name, not expanded: blogva expands it once,
	// so a "%" in the module name can never become a directive.
	const size_t length = std::strlen(format) + std::strlen(kModuleName) + 3 + 1;
	std::unique_ptr<char, FreeDeleter> prefixed(static_cast<char *>(std::malloc(length)));
	if (!prefixed)
		return;
	std::snprintf(prefixed.get(), length, "[%s] %s", kModuleName, format);

	va_list args;
	va_start(args, format);
	blogva(level, prefixed.get(), args);
	va_end(args);
}
