#pragma once

#include "ui/style/FrameClock.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

/** The plug-in's own popup-menu window.

    Every context menu and drop-down is built as an ordinary juce::PopupMenu and shown with
    VeskMenu::show, which copies it into a desktop window drawn in the plug-in's style: rows in
    sections, columns when the menu is too tall for the display, sub-menus that open after a short
    hover, keyboard control. There is no result number: an item is chosen by running its action,
    which is posted to the message thread and so runs after the whole menu has closed (it may open
    another menu). The root menu is modal; a click outside the open menus dismisses them.

    The menu is a desktop window, not a child of the window that opened it: it watches its target
    and dismisses itself when the target (or anything above it) is deleted or leaves the screen, so
    a menu never outlives the editor that opened it. Actions should hold safe pointers to what they
    change. Message thread only. */
class VeskMenu : public juce::Component,
                 private juce::Timer,
                 private juce::ComponentListener
{
public:
    /** One flattened entry of a juce::PopupMenu. */
    struct Row
    {
        int kind = 0; // 0 item, 1 section header, 2 separator
        juce::String text;
        juce::String shortcut;
        bool enabled = true;
        bool ticked = false;
        juce::Colour colour;
        std::function<void()> action;
        std::shared_ptr<juce::PopupMenu> subMenu;
        float x = 0, y = 0, width = 0, height = 0;

        bool isSelectable() const { return kind == 0 && enabled && (action != nullptr || subMenu != nullptr); }
        juce::Rectangle<float> getBounds() const { return { x, y, width, height }; }
    };

    /** Opens the menu near the target and returns at once. The menu is copied, so the caller's
        PopupMenu may go away. onDismissed, when set, runs (synchronously) once the menu has closed,
        however it closed; a chosen action still runs later, after it. */
    static void show (const juce::PopupMenu& menu, juce::Component& target, std::function<void()> onDismissed = {});

    VeskMenu (const juce::PopupMenu& menu, float scale, VeskMenu* parent);
    ~VeskMenu() override;

    /** Closes the whole menu (applied to the root, once): sub-menus deleted, root hidden, its modal
        state ended. Runs no action. */
    void dismiss();

    void triggerRow (int row);
    void openSubmenu (int row);
    void closeSubmenu();
    void setHighlightedRow (int row);
    void moveHighlight (int step);
    /** The selectable row containing the point (component coordinates), or -1. */
    int getRowAt (juce::Point<float> p) const;
    /** The rounded rectangle a highlighted row is filled with. */
    juce::Rectangle<float> getHighlightArea (int row) const;
    /** Places the menu beside a screen rectangle: below (or above) it, or to its side as a sub-menu. */
    void placeNear (juce::Rectangle<int> screenArea, bool asSubmenu);

    // Read access for the owner's tests and tools.
    const std::vector<Row>& getRows() const { return rows; }
    const std::vector<juce::Rectangle<float>>& getColumnAreas() const { return columnAreas; }
    juce::Rectangle<float> getPanelArea() const { return { contentX, contentY, contentWidth, contentHeight }; }
    float getScale() const { return scale; }
    int getHighlightedRow() const { return highlightedRow; }
    int getOpenSubmenuRow() const { return openSubmenuRow; }
    VeskMenu* getChildMenu() const { return childMenu.get(); }
    VeskMenu* getParentMenu() const { return parentMenu; }
    bool isDismissed() const { return dismissed; }
    /** The open root menu, if any. */
    static VeskMenu* getOpenRoot();
    /** Drawn without the transparent shadow margin: the panel fills the whole window. */
    bool isOpaqueForm() const { return opaqueForm; }
    /** Asked by each new root menu whether the desktop shows transparent windows (without a
        compositing manager their transparent pixels show black); tests replace it. */
    static std::function<bool()> transparencyAvailable;

    /** The height limit of the layout; show sets it from the display. */
    static float maxMenuHeight;
    /** The hover delay before a sub-menu opens, in milliseconds. */
    static constexpr int submenuDelayMs = 140;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool canModalEventBeSentToComponent (const juce::Component*) override;
    void inputAttemptWhenModal() override;

    /** The hover timer: whether a sub-menu is waiting to open, and firing it at once (tests drive
        time by hand). */
    bool isSubmenuPending() const { return isTimerRunning(); }
    void fireHoverTimer() { timerCallback(); }

private:
    vesk::ui::PointerActivity pointerActivity { *this }; // hover and clicks painted at 60 Hz
    void timerCallback() override;
    void componentBeingDeleted (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;

    void layoutRows();
    float rowHeight (const Row& row, bool topOfColumn) const;
    VeskMenu& getRoot();
    VeskMenu& getInnermost();
    void watchTarget (juce::Component& target);
    void stopWatching();

    std::vector<Row> rows;
    std::vector<juce::Rectangle<float>> columnAreas;
    float contentX = 0, contentY = 0, contentWidth = 0, contentHeight = 0;
    float scale = 1.0f;
    int highlightedRow = -1;
    int pendingSubmenuRow = -1;
    int openSubmenuRow = -1;
    VeskMenu* parentMenu = nullptr;
    std::unique_ptr<VeskMenu> childMenu;
    bool dismissed = false;
    bool opaqueForm = false;
    /** The room kept round the panel for its shadow: 14 x scale, none in the opaque form. */
    float shadowMargin() const { return opaqueForm ? 0.0f : 14.0f * scale; }

    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    std::function<void()> onDismissed;

    // A window taken off the screen sends its children no notice: look now and then as well.
    struct TargetCheck : juce::Timer
    {
        std::function<void()> check;
        void timerCallback() override { check(); }
    } targetCheck;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskMenu)
};

/** The framework combo box whose item list opens as a VeskMenu, on every press. */
class VeskComboBox : public juce::ComboBox
{
public:
    VeskComboBox() : juce::ComboBox (juce::String()) {}
    void showPopup() override;
};
