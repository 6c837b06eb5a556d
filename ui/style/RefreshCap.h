#pragma once

namespace vesk::ui
{
/** The framework repaints each window on a timer at its display's refresh rate, and at 100 Hz
    where the display reports no rate (virtual and remote displays). The views animate at 30
    frames a second and nothing else repaints faster than a mouse moves: a refresh timer above
    60 Hz only wakes the timer and message threads for nothing. Lowers every display's rate, as
    the framework reads it, to at most maxHz; windows opened (or moved) afterwards tick at that
    rate. A display that reports a lower rate keeps it. The window asks for the frame clock's
    30 Hz and paints at 60 Hz while the pointer is in use (PointerRepaints). Message thread. */
void capDisplayRefreshRates (double maxHz = 60.0);
} // namespace vesk::ui
