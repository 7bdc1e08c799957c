// Fills the recorded-session player's row of the core's player seam with
// COfflinePlay. A static object of the library does it at start-up; tests
// call it themselves (a test binary drops unreferenced objects).
#pragma once

void RegisterOfflinePlayer();
