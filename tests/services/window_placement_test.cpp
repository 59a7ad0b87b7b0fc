// Where a new window goes and what it asks of the window manager, decided from its record; and the monitor
// and position that centring picks.

#include "shell/services/window_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace weft {
namespace {

// A window of 1280 by 860 with a smallest size of 720 by 480 and no largest size set here. The
// change is applied last, so a case can override any of these. It is a plain function pointer, so
// the lambdas passed in cannot capture.
WindowDefinition record(void (*change)(WindowDefinition&)) {
    WindowDefinition window;
    window.width = 1280;
    window.height = 860;
    window.min_width = 720;
    window.min_height = 480;
    change(window);
    return window;
}

TEST(WindowPlacementTest, RequestsFollowTheRecord) {
    struct Case {
        const char* what;
        void (*change)(WindowDefinition&);
        InitialPlacement placement;
        // Compared only when the placement is AtPosition; the zeros in the other rows are filler.
        std::pair<double, double> position;
        // The size after limits: cut to the largest first, then raised to the smallest. In the
        // last row the width goes from 1280 to 600 to 720 and the height from 860 to 400 to 480,
        // so the smallest size wins.
        std::pair<double, double> content_size;
        // In these rows restrict_functions is true exactly when minimize or maximize is false.
        // Giving up focus changes accepts_focus alone.
        bool minimize, maximize, restrict_functions, accepts_focus;
    };
    // Each row changes the base record in one respect and spells out the full result, so a side
    // effect on another field also fails the row.
    const Case cases[] = {
        {"defaults: centred, everything offered",
         [](WindowDefinition&) {},
         InitialPlacement::Centre,
         {0, 0},
         {1280, 860},
         true,
         true,
         false,
         true},
        {"x and y",
         [](WindowDefinition& w) { w.x = 40, w.y = -20; },
         InitialPlacement::AtPosition,
         {40, -20},
         {1280, 860},
         true,
         true,
         false,
         true},
        {"x alone is no position",
         [](WindowDefinition& w) { w.x = 40; },
         InitialPlacement::Centre,
         {0, 0},
         {1280, 860},
         true,
         true,
         false,
         true},
        {"center wins over x and y",
         [](WindowDefinition& w) { w.x = 40, w.y = 20, w.center = true; },
         InitialPlacement::Centre,
         {0, 0},
         {1280, 860},
         true,
         true,
         false,
         true},
        {"maximized is left to the window system",
         [](WindowDefinition& w) { w.maximized = true, w.x = 1, w.y = 2; },
         InitialPlacement::WindowSystem,
         {0, 0},
         {1280, 860},
         true,
         true,
         false,
         true},
        {"full screen too",
         [](WindowDefinition& w) { w.fullscreen = true; },
         InitialPlacement::WindowSystem,
         {0, 0},
         {1280, 860},
         true,
         true,
         false,
         true},
        {"not maximizable",
         [](WindowDefinition& w) { w.maximizable = false; },
         InitialPlacement::Centre,
         {0, 0},
         {1280, 860},
         true,
         false,
         true,
         true},
        {"not minimizable",
         [](WindowDefinition& w) { w.minimizable = false; },
         InitialPlacement::Centre,
         {0, 0},
         {1280, 860},
         false,
         true,
         true,
         true},
        {"not focusable",
         [](WindowDefinition& w) { w.focusable = false; },
         InitialPlacement::Centre,
         {0, 0},
         {1280, 860},
         true,
         true,
         false,
         false},
        {"opens within the largest size",
         [](WindowDefinition& w) { w.max_width = 1000, w.max_height = 2000; },
         InitialPlacement::Centre,
         {0, 0},
         {1000, 860},
         true,
         true,
         false,
         true},
        {"and not below the smallest",
         [](WindowDefinition& w) { w.width = 100, w.height = 900; },
         InitialPlacement::Centre,
         {0, 0},
         {720, 900},
         true,
         true,
         false,
         true},
        {"a smallest size above the largest wins",
         [](WindowDefinition& w) { w.max_width = 600, w.max_height = 400; },
         InitialPlacement::Centre,
         {0, 0},
         {720, 480},
         true,
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        WindowDefinition window = record(c.change);
        InitialWindowRequests requests = initial_window_requests(window);
        EXPECT_EQ(requests.placement, c.placement) << c.what;
        if (c.placement == InitialPlacement::AtPosition) {
            EXPECT_EQ(requests.position, c.position) << c.what;
        }
        EXPECT_EQ(requests.content_size, c.content_size) << c.what;
        EXPECT_EQ(requests.minimize, c.minimize) << c.what;
        EXPECT_EQ(requests.maximize, c.maximize) << c.what;
        EXPECT_EQ(requests.restrict_functions, c.restrict_functions) << c.what;
        EXPECT_EQ(requests.accepts_focus, c.accepts_focus) << c.what;
        // The largest size is passed on as the record has it, even when the smallest overrules it:
        // the last row still requests 600 by 400 while opening at 720 by 480.
        EXPECT_EQ(requests.max_width, window.max_width) << c.what;
        EXPECT_EQ(requests.max_height, window.max_height) << c.what;
    }
}

TEST(WindowPlacementTest, CentresOnTheWorkAreaOfTheMonitorHoldingMostOfTheWindow) {
    // A panel along the top of the left monitor; the right one is taller and starts higher up.
    const std::vector<MonitorInfo> monitors = {
        MonitorInfo{"left", {{0, 0}, {1600, 1000}}, {{0, 30}, {1600, 970}}, 1},
        MonitorInfo{"right", {{1600, -200}, {2560, 1440}}, {{1600, -200}, {2560, 1440}}, 1},
    };
    // The window is given as position and size in the same coordinates as the monitors, which may
    // be negative.
    struct Case {
        PixelRect window;
        const char* monitor; // nullptr: none
    };
    // What counts is the shared area. In the third row the window spans 900 to 2300, so 700
    // columns fall on each side of 1600, and all 800 rows lie on both monitors: 560000 pixels
    // each, a true tie.
    const Case cases[] = {
        {{{0, 0}, {1282, 909}}, "left"},
        {{{1000, 100}, {1282, 909}}, "right"}, // 600 columns on the left, 682 on the right
        {{{900, 100}, {1400, 800}}, "left"},   // as much on each: the first
        {{{5000, 5000}, {100, 100}}, "right"}, // holds none: the nearest
        {{{-3000, 400}, {100, 100}}, "left"},
    };
    for (const Case& c : cases) {
        auto found = monitor_of(monitors, c.window);
        // The x coordinate differs in every row, so it is enough to identify the failing one.
        ASSERT_TRUE(found) << c.window.position.x;
        EXPECT_EQ(found->name, c.monitor) << c.window.position.x;
    }
    // With no monitors there is no nearest one to fall back on, so the result is empty.
    EXPECT_FALSE(monitor_of({}, PixelRect{{0, 0}, {10, 10}}));

    const PixelRect& area = monitors[0].work_area;
    // Half the free space is added to the area's corner and a half pixel is dropped: x is (1600 -
    // 1282) / 2 = 159, and y is 30 + (970 - 909) / 2 = 60.5, so 60.
    EXPECT_EQ(centred_in(area, PixelSize{1282, 909}), (PixelPoint{159, 60}));
    // The corner's offset counts, negative or not: x is 1600 + 640 = 2240, and y is -200 + 259.5 =
    // 59.5, so 59.
    EXPECT_EQ(centred_in(monitors[1].work_area, PixelSize{1280, 921}), (PixelPoint{2240, 59}));
    // Larger than the work area: the top-left corner stays in it.
    EXPECT_EQ(centred_in(area, PixelSize{1700, 500}), (PixelPoint{0, 265}));
    // Each axis is limited by itself: the width still centres at (1600 - 800) / 2 = 400, while the
    // height of 2000 exceeds 970 and y stays at 30, below the panel.
    EXPECT_EQ(centred_in(area, PixelSize{800, 2000}), (PixelPoint{400, 30}));
}

} // namespace
} // namespace weft
