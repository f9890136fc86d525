#include "base/module-handle.hpp"

namespace {
// Kept for OBS: set through the module's exported obs_module_set_pointer.
obs_module_t *currentModule = nullptr;
} // namespace

obs_module_t *moduleHandle()
{
	return currentModule;
}

void setModuleHandle(obs_module_t *module)
{
	currentModule = module;
}
