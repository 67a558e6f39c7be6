// Compiled as C++17 by the build: the public headers must not need more.
#include "launcher_fetch/freshness.h"
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/transport_options.h"
#include "launcher_fetch/trusted_keys.h"
#include "launcher_fetch/update_check.h"
