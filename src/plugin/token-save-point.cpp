#include "auth/token-store.hpp"

// The module's token saves go straight on (a test executable links its own, which can step in).
void tokenSaveFileCreated(const QString &) {}
