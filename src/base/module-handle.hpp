#pragma once

#include <obs-module.h>

// The module handle that OBS hands over through obs_module_set_pointer; null until then.
obs_module_t *moduleHandle();
void setModuleHandle(obs_module_t *module);
