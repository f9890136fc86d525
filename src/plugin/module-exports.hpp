#pragma once

#include <obs-module.h>

// The two exports that obs-module.h only defines through OBS_DECLARE_MODULE, which would add an eighth
// export (obs_current_module) that this module does not have.
MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module);
MODULE_EXPORT uint32_t obs_module_ver(void);
