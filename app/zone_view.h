// The window's views of the zones: the headline, the temperature graph and the zone list,
// filled from what a tick or an action changed, in colours taken from the theme and made
// legible on it.
#pragma once
#include <vector>

#include "app/session/session.h"
#include "toolkit/render/style.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

// The headline's styles, "headline" (plain), "headline-warn" and "headline-alarm": the
// window's one large font, in the foreground, the theme's yellow and its red.
void zone_styles_add(WindowContext& ctx, const char* font_name);

// The most urgent zone, or nothing; the alarm colour at or past the limit, the warning colour
// within `warn_seconds` of it.
void headline_show(Label& l, const Headline& h, double warn_seconds);

// The graph as the window shows it: the legend beside the plot, the theme's colours.
void zone_graph_prepare(Graph& g);
// The curves and their limits and forecasts. Within a run the view stays as the user zoomed
// and panned it, following the newest ticks while it showed them.
void zone_graph_show(Graph& g, const GraphData& d, long run);

// Columns, colours and row tones of the zone list.
void zone_list_prepare(ListView& l);
// The columns share the list's width as they share 920 pixels, exactly those widths at the
// natural size; the scroll bar keeps the room right of the last.
void zone_list_columns(ListView& l);
// One row per zone in the given order; rows at or past their limit take the alarm tone, rows
// within `warn_seconds` the warning tone. Within a run the selection stays on its zone and the
// view where the user scrolled it; a new run shows its rows from the top.
void zone_list_show(ListView& l, const std::vector<ZoneRow>& rows, long run, double warn_seconds);

// The colour of zone `series`' curve on `background`: 16 apart from each other, each with 3:1
// against the background; the 17th zone takes the first zone's colour again.
Rgb zone_curve_color(int series, Rgb background);

// Row tones of the zone list.
enum ZoneTone { kToneNone = 0, kToneWarning = 1, kToneAlarm = 2 };
int zone_row_tone(double seconds, double warn_seconds);
