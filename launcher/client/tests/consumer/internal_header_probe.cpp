// The platform layer is not the kit's: a consumer's include path holds only
// launcher_client/, so this must fail to compile.
#include "launcher_client/error.h"
#include "launcher_platform/error.h"

int main() { return 0; }
