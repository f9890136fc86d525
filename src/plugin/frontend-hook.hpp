#pragma once

#include <obs-frontend-api.h>

// The OBS front-end event callback: builds and registers the dock when the front end has finished
// loading, and saves its window state when the front end exits. private_data is the module's TransferRunner,
// which the dock's requests run on.
void on_frontend_event(enum obs_frontend_event event, void *private_data);
