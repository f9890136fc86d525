#include "plugin/frontend-hook.hpp"
#include "plugin/module-exports.hpp"
#include "base/module-handle.hpp"
#include "base/plugin-constants.hpp"
#include "base/plugin-log.hpp"
#include "net/transfer-runner.hpp"

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <curl/curl.h>

#include <memory>

#ifdef VELLORA_TURN_PROBE
#include <QMainWindow>
void startTurnProbe(QObject *owner);
#endif

namespace {
lookup_t *moduleLookup = nullptr;
// The module's transfers, from load to unload; the front-end hook gets them with its callback.
std::unique_ptr<TransferRunner> transfers;

#ifdef VELLORA_TURN_PROBE
void startProbeWhenLoaded(enum obs_frontend_event event, void *)
{
	if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING)
		startTurnProbe(static_cast<QMainWindow *>(obs_frontend_get_main_window()));
}
#endif
} // namespace

// The module's whole export list: these seven functions and nothing else.

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	setModuleHandle(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
	// The libobs API version of the headers this module was compiled against.
	return LIBOBS_API_VER;
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	if (moduleLookup)
		text_lookup_destroy(moduleLookup);
	moduleLookup = obs_module_load_locale(moduleHandle(), "en-US", locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	text_lookup_destroy(moduleLookup);
	moduleLookup = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char *lookup_string, const char **translated_string)
{
	return text_lookup_getstr(moduleLookup, lookup_string, translated_string);
}

MODULE_EXPORT bool obs_module_load(void)
{
	plugin_log(LOG_INFO, "plugin loaded successfully (version %s)", kPluginVersion);

	// libcurl's one-time initialisation is not thread-safe: do it before the first transfers, which can
	// start on several pool threads at once when the dock is built.
	curl_global_init(CURL_GLOBAL_DEFAULT);
	transfers = std::make_unique<TransferRunner>();

	// The dock, built when the front end has loaded, runs its requests on the module's transfers.
	obs_frontend_add_event_callback(on_frontend_event, transfers.get());
#ifdef VELLORA_TURN_PROBE
	obs_frontend_add_event_callback(startProbeWhenLoaded, nullptr);
#endif
	return true;
}

MODULE_EXPORT void obs_module_unload(void)
{
	obs_frontend_remove_event_callback(on_frontend_event, transfers.get());
#ifdef VELLORA_TURN_PROBE
	obs_frontend_remove_event_callback(startProbeWhenLoaded, nullptr);
#endif

	// No code of this module may run once it is unloaded: abort transfers still in flight and wait
	// for their workers, bounded so that a hanging service cannot hold up OBS's exit.
	transfers->shutdown(kUnloadBoundMs);
	// A worker that outlived the bound keeps its share of the transfers' state and ends on its own.
	transfers.reset();

	plugin_log(LOG_INFO, "plugin unloaded");
}
