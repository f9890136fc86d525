/*
 * Keeps the handle libobs gives the module; it is null until obs_module_set_pointer runs.
 */
#include "plugin/module-state.hpp"

static obs_module_t *currentModule = nullptr;

obs_module_t *moduleHandle()
{
	return currentModule;
}

void setModuleHandle(obs_module_t *module)
{
	currentModule = module;
}
