// The main window's widgets by the names the window gives them, for the tests that drive the
// window in their own process.
#pragma once
#include "app/window.h"

inline MainWindowUi& ui = main_window_ui();
inline Label& title_label = ui.title_label;
inline Label& activity_label = ui.activity_label;
inline Label& headline_label = ui.headline_label;
inline Label& overview_label = ui.overview_label;
inline Graph& zone_graph = ui.zone_graph;
inline ListView& zone_list = ui.zone_list;
inline Label& interval_caption = ui.interval_caption;
inline TextEntry& interval_entry = ui.interval_entry;
inline Label& throttle_caption = ui.throttle_caption;
inline TextEntry& throttle_entry = ui.throttle_entry;
inline Button& refresh_button = ui.refresh_button;
inline Button& stop_button = ui.stop_button;
inline Button& example_button = ui.example_button;
inline Button& selftest_button = ui.selftest_button;
inline Label& summary_label = ui.summary_label;
