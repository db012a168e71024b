#pragma once
// Installs the creation functions of the recorder's pages into the page
// factory; the program calls it once at start-up.

void InstallRecorderViews();
