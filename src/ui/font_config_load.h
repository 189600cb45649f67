#pragma once

// The first text a window lays out makes Qt load the system's font configuration (fontconfig:
// some sixty XML files and the font caches) before the first paint (bench_window.sh). None of
// it needs Qt, so the window's program loads it on a helper thread while the QApplication is
// built, which spends most of its time waiting for the loader and the display server.
//
// startFontConfigLoad() goes first in main(), before the QApplication; finishFontConfigLoad()
// waits for the helper thread and goes before the first widget lays out text (fontconfig would
// build a second configuration if Qt asked while the first one still loads). Qt then finds the
// configuration in place. Both are for the main thread only; without the start, the wait does
// nothing and Qt loads the configuration on first use as always.
void startFontConfigLoad();
void finishFontConfigLoad();
