#pragma once

/** Whether pop-up windows may have transparent pixels.

    Without a compositing manager (Xvfb, many lightweight X desktops) the transparent pixels of a
    window show black, so a menu's soft shadow margin becomes a black frame. Pop-ups ask this
    before they choose between their shadowed form and an opaque one. Message thread. */
namespace vesk::ui
{
/** The framework can draw semi-transparent windows and a compositing manager runs. */
bool canShowTransparentWindows();
/** On X11: a client owns the default screen's _NET_WM_CM_S<screen> selection. Elsewhere true. */
bool hasCompositingManager();
} // namespace vesk::ui
