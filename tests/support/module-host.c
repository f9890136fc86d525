/* A minimal OBS module named like the plugin. Tests open it with real libobs so that config paths and
 * locale files resolve exactly as they do for the plugin inside OBS. */
#include <obs-module.h>

OBS_DECLARE_MODULE()

bool obs_module_load(void)
{
	return true;
}
