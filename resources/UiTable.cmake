# The window's fonts and images, compiled into the library as the UiData table (fonts first;
# juceaide keeps the order it is given). tools/make_ui_assets.py makes these files.
set(VESK_UI_ASSETS
    CormorantGaramond-MediumItalic.ttf
    Satoshi-Black.otf
    Satoshi-Bold.otf
    Satoshi-Medium.otf
    Satoshi-Regular.otf
    card_charcoal.jpg
    card_plaster.jpg
    card_plum.jpg
    card_red.jpg
    card_rose.jpg
    jack.png
    key_black.png
    key_glow_off.png
    key_glow_on.png
    key_paper.png
    knob_black.png
    knob_paper.png
    led_off.png
    led_on.png
    logo.png
    minikey_off.png
    panel_advanced.jpg
    j6_key_black.png
    j6_key_cream.png
    j6_key_square.png
    j6_knob.png
    j6_panel.jpg
    vesk_logo.svg
    vesk_mark.svg
    screw_black.png
    screw_paper.png
    tex_black.jpg
    tex_paper.jpg
    toggle.png
    ui_stage.jpg)
list(TRANSFORM VESK_UI_ASSETS PREPEND ${CMAKE_CURRENT_LIST_DIR}/ui/)

include(${CMAKE_CURRENT_LIST_DIR}/ResourceTable.cmake)
vesk_add_resource_table(UiData ${VESK_UI_ASSETS})
target_link_libraries(VESK PUBLIC UiData)
