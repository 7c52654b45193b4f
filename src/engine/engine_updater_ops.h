// The engine's side of the updater's door into it: a table of the module
// loader with the host dispatcher and the API stubs the updater calls on
// its private loader modules. Installed once, before the first updater call.
#pragma once

// Sets UpdaterEngineOps to the engine's table unless a test set its own.
void EngineUpdaterOpsInstall();
